// Writes a benchmark vault of every category from a fixed seed: varied titles, twenty
// folders, TOTP secrets on some logins. Usage: workspace_vault_writer PATH COUNT PASSWORD
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "korvala/crypto/test_seams.h"
#include "korvala/json/writer.h"
#include "korvala/tools/item_titles.h"
#include "korvala/vault/item_json.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

namespace {

using korvala::json::Writer;

const std::vector<std::string> kBrands = {
    "GitHub",   "Vultr",   "Stripe", "Cloudflare",  "Azdigi",       "Google",
    "Facebook", "TikTok",  "Zalo",   "Vietcombank", "Techcombank",  "MoMo",
    "Shopee",   "Tiki",    "AWS",    "OpenAI",      "Ledger",       "MetaMask",
    "Netflix",  "Spotify", "Jira",   "Slack",       "Notion",       "Figma",
    "Docker",   "Grafana", "Sentry", "Hetzner",     "DigitalOcean", "Namecheap"};
const std::vector<std::string> kWords = {"prod",  "staging",  "backup", "billing", "admin",
                                         "team",  "personal", "office", "home",    "shop",
                                         "api",   "mail",     "vpn",    "router",  "db",
                                         "cache", "ci",       "legacy", "mobile",  "web"};
const char* const kCategories[] = {"login",        "hosting", "server_ssh",       "database",
                                   "social_media", "api_env", "bank_card",        "crypto_wallet",
                                   "identity_doc", "wifi",    "software_license", "secure_note"};

struct Rng {
  std::mt19937_64 engine{20240611};
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine() % n); }
  const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }
  std::string digits(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + below(10)));
    return out;
  }
  std::string ip() {
    return "203.0." + std::to_string(below(256)) + "." + std::to_string(1 + below(254));
  }
};

void field(Writer& w, const char* key, const std::string& value) {
  w.key(key);
  w.string(value);
}

void write_details(Writer& w, const std::string& category, const std::string& brand, Rng& rng,
                   std::size_t n) {
  w.key("details");
  w.begin_object();
  const std::string user = "user" + std::to_string(n);
  if (category == "secure_note") {
    w.key("secureNote");
    w.begin_object();
    w.end_object();
    w.end_object();
    return;
  }
  static const char* const variants[] = {"login",       "hosting", "serverSSH",      "database",
                                         "socialMedia", "apiEnv",  "bankCard",       "cryptoWallet",
                                         "identityDoc", "wifi",    "softwareLicense"};
  std::size_t index = 0;
  while (kCategories[index] != category) ++index;
  w.key(variants[index]);
  w.begin_object();
  w.key("_0");
  w.begin_object();
  switch (index) {
    case 0:
      field(w, "username", user + "@example.com");
      break;
    case 1:
      field(w, "providerName", brand);
      field(w, "panelUsername", user);
      field(w, "serverIP", rng.ip());
      break;
    case 2:
      field(w, "host", rng.ip());
      field(w, "username", n % 3 == 0 ? "root" : "deploy");
      break;
    case 3:
      field(w, "engine", n % 2 == 0 ? "postgresql" : "mysql");
      field(w, "host", "10.0." + std::to_string(rng.below(256)) + ".5");
      field(w, "databaseName", rng.pick(kWords) + "_db");
      field(w, "username", user);
      break;
    case 4:
      field(w, "platform", brand);
      field(w, "handleOrUsername", "@" + user);
      break;
    case 5:
      field(w, "provider", brand);
      field(w, "publicKey", "pk_" + rng.digits(12));
      break;
    case 6:
      field(w, "bankName", brand);
      field(w, "cardNumber", "4111 " + rng.digits(4) + " " + rng.digits(4) + " " + rng.digits(4));
      break;
    case 7:
      field(w, "networkOrWalletName", brand);
      field(w, "publicAddress", "0x" + rng.digits(20));
      break;
    case 8:
      field(w, "fullName", "Nguyen Van " + std::to_string(n));
      field(w, "documentNumber", rng.digits(12));
      break;
    case 9:
      field(w, "ssid", brand + "-" + rng.pick(kWords));
      break;
    case 10:
      field(w, "softwareName", brand);
      field(w, "licenseKey", rng.digits(16));
      break;
  }
  w.end_object();
  w.end_object();
  w.end_object();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH COUNT PASSWORD\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  // The key slot a password opens is drawn at random; a fixed source gives every vault the
  // same one, so every unlock runs Argon2id as often and vaults of all sizes compare fairly.
  korvala::test_seams::set_random_source(korvala::test_seams::seeded_random_source(20240611));
  auto engine = korvala::create_vault(path, argv[3], std::nullopt, std::nullopt);
  if (!engine) {
    std::fprintf(stderr, "vault creation failed\n");
    return 1;
  }
  Rng rng;
  constexpr std::size_t kBatch = 5000;
  for (std::size_t start = 0; start < count; start += kBatch) {
    std::string text;
    Writer w(text);
    w.begin_array();
    for (std::size_t n = start; n < std::min(count, start + kBatch); ++n) {
      const std::string category = kCategories[n % 12];
      const std::string brand = rng.pick(kBrands);
      char id[64];
      std::snprintf(id, sizeof id, "%08zX-0000-4000-8000-%012zX", n + 1, n * 7919 + 1);
      w.begin_object();
      w.key("summary");
      w.begin_object();
      field(w, "id", id);
      field(w, "category", category);
      // Titles as people write them, or blank for the derived one.
      field(w, "title",
            n % 4 == 0 ? std::string() : brand + " " + rng.pick(kWords) + " " + std::to_string(n));
      if (category == "login" || n % 7 == 0)
        field(w, "primaryURL", "https://" + rng.pick(kWords) + "." + brand + ".example.com/login");
      field(w, "folder", "Folder " + std::to_string(n % 20 + 1));
      w.key("isFavorite");
      w.boolean(n % 11 == 0);
      w.end_object();
      w.key("secret");
      w.begin_object();
      field(w, "password", "Pw-" + rng.digits(10) + "-" + rng.pick(kWords));
      if (category == "login" && n % 5 == 0)
        field(w, "totpSecret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
      field(w, "notes", n % 3 == 0 ? "Notes about " + brand : std::string());
      write_details(w, category, brand, rng, n);
      w.end_object();
      w.end_object();
    }
    w.end_array();
    auto items = korvala::deserialize_full_vault_items(text);
    if (!items) {
      std::fprintf(stderr, "item JSON refused: %s\n", items.error().message.c_str());
      return 1;
    }
    for (auto& item : *items)
      item.summary = korvala::normalize_item_titles(std::move(item.summary), item.secret);
    if (!korvala::test_seams::insert_items_in_one_transaction(**engine, *items)) {
      std::fprintf(stderr, "item insert failed\n");
      return 1;
    }
  }
  korvala::lock_vault(**engine);
  return 0;
}
