// The inputs of the committed golden vault: its passwords, keyfile, seed, clock and one
// item of every category. Shared by the generator program and the tests that check it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"
#include "korvala/vault/uuid.h"

namespace korvala::golden {

inline constexpr std::string_view kPassword = "correct horse battery staple";
inline constexpr std::string_view kDecoyPassword = "decoy-password-1";
inline constexpr std::uint64_t kSeed = 20240611;
inline constexpr double kClockMillis = 1700000000000.0;
inline constexpr std::size_t kBlobSize = 65537;

inline std::vector<std::uint8_t> keyfile() {
  std::vector<std::uint8_t> bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

inline std::vector<std::uint8_t> blob() {
  std::vector<std::uint8_t> bytes(kBlobSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xff);
  }
  return bytes;
}

// Fixed identifiers: 00000000-0000-4000-8000-0000000000NN.
inline Uuid fixed_id(std::uint8_t n) {
  Uuid id{};
  id[6] = 0x40;
  id[8] = 0x80;
  id[15] = n;
  return id;
}

struct GoldenItem {
  VaultItemSummary summary;    // as given to the first save
  VaultItemSecret secret;      // as given to the second save
  std::string first_password;  // the password of the first save: the history entry
};

inline CustomSecretField custom(std::uint8_t n, const char* label, const char* value,
                                CustomFieldKind kind) {
  return CustomSecretField{fixed_id(n), SecretText(label), SecretText(value), kind};
}

inline std::vector<GoldenItem> items() {
  std::vector<GoldenItem> out;
  auto add = [&](std::uint8_t n, ItemCategory category, const char* title, const char* subtitle,
                 ItemDetails details) -> GoldenItem& {
    GoldenItem& item = out.emplace_back();
    item.summary.id = fixed_id(n);
    item.summary.category = category;
    item.summary.title = title;
    item.summary.subtitle = subtitle;
    item.summary.tags = {"golden", std::string(item_category_name(category))};
    item.summary.createdAt = kClockMillis;
    item.summary.updatedAt = kClockMillis;
    item.secret.password = SecretText(std::string("new-password-") + std::to_string(n));
    item.secret.notes = SecretText(std::string("Notes of ") + title);
    item.secret.details = std::move(details);
    item.secret.customFields = {
        custom(static_cast<std::uint8_t>(100 + n), "PIN", "4321", CustomFieldKind::Concealed),
        custom(static_cast<std::uint8_t>(200 + n), "Ghi chú", "dòng một\ndòng hai",
               CustomFieldKind::Multiline)};
    item.first_password = std::string("old-password-") + std::to_string(n);
    return item;
  };

  LoginDetails login;
  login.username = "alice@example.com";
  login.additionalURLs = {SecretText("https://login.example.com")};
  GoldenItem& mail = add(1, ItemCategory::Login, "Example Mail", "alice@example.com", login);
  mail.summary.primaryURL = "https://mail.example.com";
  mail.summary.isFavorite = true;
  mail.secret.totpSecret = SecretText("JBSWY3DPEHPK3PXP");

  HostingDetails hosting;
  hosting.providerName = "Hosting Co";
  hosting.panelUsername = "alice";
  hosting.serverIP = "203.0.113.10";
  hosting.nameservers = {SecretText("ns1.example.net"), SecretText("ns2.example.net")};
  hosting.ftpHost = "ftp.example.net";
  hosting.ftpUsername = "alice-ftp";
  hosting.ftpPassword = "ftp-secret";
  GoldenItem& host = add(2, ItemCategory::Hosting, "Hosting Co", "cPanel", hosting);
  host.summary.links = {AccountDependencyLink{fixed_id(50), fixed_id(1),
                                              DependencyRelation::RegisteredEmail, "signup"}};
  host.summary.expiresAt = 1735689600000.0;
  host.summary.renewalReminderDays = 30;

  ServerSSHDetails ssh;
  ssh.host = "server.example.net";
  ssh.port = 2222;
  ssh.username = "deploy";
  ssh.privateKeyPEM =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
  ssh.publicKeyFingerprint = "SHA256:abcdef";
  ssh.jumpHost = "bastion.example.net";
  GoldenItem& server = add(3, ItemCategory::ServerSsh, "Web server", "deploy@server", ssh);
  server.summary.projectSlug = "shop";
  server.summary.links = {
      AccountDependencyLink{fixed_id(51), fixed_id(2), DependencyRelation::HostedOnServer, ""}};

  DatabaseDetails database;
  database.engine = DatabaseEngine::Mysql;
  database.host = "db.example.net";
  database.port = 3306;
  database.databaseName = "shop";
  database.username = "shop_rw";
  database.sslMode = "require";
  GoldenItem& db = add(4, ItemCategory::Database, "Shop database", "MySQL", database);
  db.summary.folder = "Work";

  SocialMediaDetails social;
  social.platform = "Chirp";
  social.handleOrUsername = "@alice";
  social.registeredEmail = "alice@example.com";
  social.backupCodes = {
      BackupCodeItem{fixed_id(60), SecretText("1111-2222"), false, std::nullopt},
      BackupCodeItem{fixed_id(61), SecretText("3333-4444"), true, 1690000000000.0}};
  add(5, ItemCategory::SocialMedia, "Chirp", "@alice", social);

  ApiEnvDetails api;
  api.provider = "Payments";
  api.publicKey = "pk_live_1";
  api.secretKey = "sk_live_1";
  api.envVars = {EnvVarPair{fixed_id(70), SecretText("API_KEY"), SecretText("sk_live_1"), true},
                 EnvVarPair{fixed_id(71), SecretText("REGION"), SecretText("eu"), false}};
  GoldenItem& env = add(6, ItemCategory::ApiEnv, "Payments API", "prod", api);
  env.summary.requiresStepUpAuth = true;

  BankCardDetails card;
  card.cardholderName = "ALICE EXAMPLE";
  card.cardNumber = "4111111111111111";
  card.expiryMonthYear = "12/29";
  card.cvv = "123";
  card.atmPIN = "9876";
  card.bankName = "Example Bank";
  add(7, ItemCategory::BankCard, "Visa", "•••• 1111", card);

  CryptoWalletDetails wallet;
  wallet.networkOrWalletName = "Bitcoin";
  wallet.publicAddress = "bc1qexample";
  wallet.seedWords = {SecretText("abandon"), SecretText("ability"), SecretText("able")};
  add(8, ItemCategory::CryptoWallet, "Cold wallet", "Bitcoin", wallet);

  IdentityDocDetails identity;
  identity.fullName = "Nguyễn Văn A";
  identity.documentNumber = "001099000001";
  identity.issueDate = "2021-01-01";
  add(9, ItemCategory::IdentityDoc, "Căn cước", "CCCD", identity);

  WifiDetails wifi;
  wifi.ssid = "Home";
  wifi.isHidden = true;
  wifi.routerAdminURL = "http://192.168.1.1";
  wifi.routerAdminPassword = "router-admin";
  GoldenItem& home = add(10, ItemCategory::Wifi, "Home Wi-Fi", "WPA", wifi);
  home.summary.isTrashed = true;

  SoftwareLicenseDetails license;
  license.softwareName = "Editor";
  license.version = "5";
  license.licenseKey = "AAAA-BBBB-CCCC";
  license.licensedToEmail = "alice@example.com";
  license.maxActivations = 3;
  add(11, ItemCategory::SoftwareLicense, "Editor licence", "v5", license);

  add(12, ItemCategory::SecureNote, "Secret note", "", DetailsUnitMarker{});
  return out;
}

}  // namespace korvala::golden
