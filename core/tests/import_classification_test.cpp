// Classification of imported logins: one table row per rule and per edge that matters,
// and the seed-phrase word reader.
#include "korvala/smart_import/import_classification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvala {
namespace {

std::string text(const SecretText& t) { return std::string(t.view()); }

// The category, the step-up mark and the details fields the rules set, on one line.
std::string describe(const FullVaultItem& item) {
  std::string out(item_category_name(item.summary.category));
  if (item.summary.requiresStepUpAuth) out += " step-up";
  const ItemDetails& d = item.secret.details;
  if (const auto* x = std::get_if<LoginDetails>(&d)) {
    out += " user=" + text(x->username);
  } else if (const auto* x = std::get_if<CryptoWalletDetails>(&d)) {
    out +=
        " name=" + text(x->networkOrWalletName) + " address=" + text(x->publicAddress) + " words=";
    for (const SecretText& w : x->seedWords) out += text(w) + ",";
  } else if (const auto* x = std::get_if<DatabaseDetails>(&d)) {
    out += " engine=" + std::string(database_engine_name(x->engine)) + " host=" + text(x->host) +
           " port=" + std::to_string(x->port) + " name=" + text(x->databaseName) +
           " user=" + text(x->username) + " ssl=" + text(x->sslMode);
  } else if (const auto* x = std::get_if<ServerSSHDetails>(&d)) {
    out += " host=" + text(x->host) + " port=" + std::to_string(x->port) +
           " user=" + text(x->username) + " pem=" + text(x->privateKeyPEM);
  } else if (const auto* x = std::get_if<HostingDetails>(&d)) {
    out += " provider=" + text(x->providerName) + " panel=" + text(x->panelType) +
           " user=" + text(x->panelUsername) + " ip=" + text(x->serverIP) +
           " ftp=" + std::to_string(x->ftpPort);
  } else if (const auto* x = std::get_if<ApiEnvDetails>(&d)) {
    out += " provider=" + text(x->provider) + " env=" + text(x->environment) +
           " public=" + text(x->publicKey) + " secret=" + text(x->secretKey) + " vars=";
    for (const EnvVarPair& v : x->envVars) out += text(v.key) + "=" + text(v.value) + ",";
  } else if (const auto* x = std::get_if<SocialMediaDetails>(&d)) {
    out += " platform=" + text(x->platform) + " handle=" + text(x->handleOrUsername) +
           " email=" + text(x->registeredEmail);
  }
  return out;
}

struct Login {
  std::string title;
  std::optional<std::string> url;
  std::string user;
  std::string password;
  std::string notes;
};

FullVaultItem make_login(const Login& in) {
  FullVaultItem item{new_vault_item_summary(ItemCategory::Login, in.title), {}};
  item.summary.primaryURL = in.url;
  item.secret.details = LoginDetails{SecretText(in.user), {}};
  item.secret.password = SecretText(in.password);
  item.secret.notes = SecretText(in.notes);
  return item;
}

const std::string twelve_words =
    "Abandon, ability able about above absent absorb abstract absurd abuse access accident.";
const std::string twenty_four_words =
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november "
    "oscar papa quebec romeo sierra tango uniform victor whiskey xray";

TEST(ImportClassification, AppliesTheRulesInOrder) {
  struct Case {
    const char* what;
    Login in;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Wallets.
      {"12 seed words in the notes",
       {"Wallet", std::nullopt, "0xabc", "", twelve_words},
       "crypto_wallet step-up name=Wallet address=0xabc words=abandon,ability,able,about,above,"
       "absent,absorb,abstract,absurd,abuse,access,accident,"},
      {"11 words are not a phrase",
       {"", std::nullopt, "u", "",
        "one two three four five six "
        "seven eight nine ten eleven"},
       "login user=u"},
      {"13 words are not a phrase",
       {"", std::nullopt, "u", "", twelve_words + " extra"},
       "login user=u"},
      {"a keyword still makes a wallet",
       {"MetaMask", std::nullopt, "", "", twelve_words + " x1z"},
       "crypto_wallet step-up name=MetaMask address= words="},
      {"24 words in the password when the notes are empty",
       {"", std::nullopt, "", twenty_four_words, ""},
       "crypto_wallet step-up name=Crypto Wallet address= words=alpha,bravo,charlie,delta,echo,"
       "foxtrot,golf,hotel,india,juliet,kilo,lima,mike,november,oscar,papa,quebec,romeo,sierra,"
       "tango,uniform,victor,whiskey,xray,"},
      {"the password is not read for words when there are notes",
       {"", std::nullopt, "u", twenty_four_words, "hi"},
       "login user=u"},
      {"a wallet keyword beats a database title",
       {"postgres on ledger", std::nullopt, "", "", ""},
       "crypto_wallet step-up name=postgres on ledger address= words="},
      {"an exchange's domain",
       {"", "https://www.binance.com/login", "me", "", ""},
       "crypto_wallet step-up name=Crypto Wallet address=me words="},
      // Databases.
      {"postgresql scheme with port and path",
       {"App DB", "postgresql://db.example:5433/app/", "pg", "pw", ""},
       "database engine=postgresql host=db.example port=5433 name=app user=pg ssl=require"},
      {"port 5432 on an http URL",
       {"Y", "http://db.example:5432", "", "", ""},
       "database engine=postgresql host=db.example port=5432 name= user= ssl=require"},
      {"prod and mysql in the title, no URL",
       {"Prod MySQL", std::nullopt, "root", "pw", ""},
       "database step-up engine=mysql host=127.0.0.1 port=3306 name= user=root ssl=require"},
      {"phpmyadmin in the URL",
       {"Panel", "https://example.com/phpmyadmin/", "u", "", ""},
       "database engine=mysql host=example.com port=3306 name=phpmyadmin user=u ssl=require"},
      {"mongodb+srv scheme",
       {"C", "mongodb+srv://cluster.example/shop", "", "", ""},
       "database engine=mongodb host=cluster.example port=27017 name=shop user= ssl=require"},
      {"redis title",
       {"Cache Redis", std::nullopt, "", "", ""},
       "database engine=redis host=127.0.0.1 port=6379 name= user= ssl=require"},
      {"port 1433",
       {"Reports", "https://prod-sql.example:1433", "sa", "", ""},
       "database step-up engine=sqlserver host=prod-sql.example port=1433 name= user=sa "
       "ssl=require"},
      {"sql server title",
       {"SQL Server", std::nullopt, "sa", "", ""},
       "database engine=sqlserver host=127.0.0.1 port=1433 name= user=sa ssl=require"},
      {"database beats server",
       {"postgres box", "ssh://10.0.0.2", "root", "", ""},
       "database engine=postgresql host=10.0.0.2 port=5432 name= user=root ssl=require"},
      {"localhost:5432 has neither host nor port",
       {"Local", "localhost:5432", "u", "", ""},
       "login user=u"},
      // Servers.
      {"ssh scheme, no user",
       {"", "ssh://host.example", "", "", ""},
       "server_ssh host=host.example port=22 user=root pem="},
      {"port 22 on any scheme",
       {"", "https://10.0.0.5:22", "admin", "", ""},
       "server_ssh host=10.0.0.5 port=22 user=admin pem="},
      {"IPv4 host with a server user, root in any case",
       {"", "203.0.113.7", "Root", "", ""},
       "server_ssh step-up host=203.0.113.7 port=22 user=Root pem="},
      {"sftp scheme",
       {"", "sftp://203.0.113.7:2200", "root", "", ""},
       "server_ssh step-up host=203.0.113.7 port=2200 user=root pem="},
      {"a PEM key in the notes",
       {"Box", std::nullopt, "deploy", "", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"},
       "server_ssh step-up host= port=22 user=deploy pem=-----BEGIN OPENSSH PRIVATE KEY-----\n"
       "AAAA\n"},
      {"a PEM key in the password",
       {"Box", std::nullopt, "", "-----BEGIN RSA PRIVATE KEY-----", ""},
       "server_ssh step-up host= port=22 user=root pem="},
      {"ssh and vps words need their spaces",
       {"My VPS box", std::nullopt, "u", "", ""},
       "server_ssh host= port=22 user=u pem="},
      {"a title that is only vps", {"vps", std::nullopt, "u", "", ""}, "login user=u"},
      // Hosting.
      {"port 2222 on an IPv4 host is a panel, not a server",
       {"", "https://198.51.100.4:2222", "root", "", ""},
       "hosting provider=198.51.100.4 panel=DirectAdmin user=root ip=198.51.100.4 ftp=21"},
      {"WordPress login path",
       {"Blog", "https://blog.example/wp-login.php", "ed", "", ""},
       "hosting provider=blog.example panel=WordPress Admin user=ed ip= ftp=21"},
      {"an earlier label wins over WordPress",
       {"WHM", "https://blog.example/wp-admin/", "", "", ""},
       "hosting provider=blog.example panel=WHM user= ip= ftp=21"},
      {"a provider's domain",
       {"", "https://hpanel.hostinger.com", "me", "", ""},
       "hosting provider=hpanel.hostinger.com panel=cPanel user=me ip= ftp=21"},
      {"Cloudflare",
       {"", "https://dash.cloudflare.com/", "me", "", ""},
       "hosting provider=dash.cloudflare.com panel=Cloudflare user=me ip= ftp=21"},
      {"port 8443",
       {"", "https://panel.example:8443", "", "", ""},
       "hosting provider=panel.example panel=Plesk user= ip= ftp=21"},
      // API keys.
      {"cloud access key in upper case",
       {"AWS", std::nullopt, "id", "AKIAIOSFODNN7EXAMPLE", ""},
       "api_env step-up provider=AWS env=prod public=id secret=AKIAIOSFODNN7EXAMPLE vars="},
      {"a test key is dev",
       {"Payments", std::nullopt, "", "sk_test_51abc", ""},
       "api_env step-up provider=Payments env=dev public= secret=sk_test_51abc vars="},
      {"two lines with = and dev in the title",
       {"Dev backend", std::nullopt, "", "", "DB_HOST=localhost\r\nTOKEN=\"t\"\n"},
       "api_env step-up provider=Dev backend env=dev public= secret= vars=DB_HOST=localhost,"
       "TOKEN=t,"},
      {"two lines with = that are no variables",
       {"Env", std::nullopt, "", "", "a = 1\nb=2"},
       "api_env step-up provider=Env env=prod public= secret= vars="},
      {"one line with = is not enough", {"Env", std::nullopt, "u", "", "A=1"}, "login user=u"},
      // Social accounts.
      {"a sub-domain of a brand",
       {"", "https://m.facebook.com/login", "ann", "", ""},
       "social_media platform=Facebook handle=ann email="},
      {"a country domain after the brand's",
       {"", "https://facebook.com.vn", "ann", "", ""},
       "social_media platform=Facebook handle=ann email="},
      {"an e-mail user",
       {"", "https://accounts.google.com", "a@b.example", "", ""},
       "social_media platform=Google handle=a@b.example email=a@b.example"},
      {"the brand word as the whole title",
       {"GitHub", std::nullopt, "octo", "", ""},
       "social_media platform=GitHub handle=octo email="},
      {"the brand word and more",
       {"github stars", std::nullopt, "octo", "", ""},
       "login user=octo"},
      {"x.com at the end of another name",
       {"Shop", "https://shopx.com", "s", "", ""},
       "login user=s"},
      {"apple.com at the end of another name",
       {"Fruit", "https://pineapple.com", "p", "", ""},
       "login user=p"},
      {"x.com itself",
       {"", "https://x.com/home", "me", "", ""},
       "social_media platform=X (Twitter) handle=me email="},
      {"nothing holds", {"Forum", "https://forum.example", "u", "p", "n"}, "login user=u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FullVaultItem before = make_login(c.in);
    const FullVaultItem after = classify_import_candidate(before);
    EXPECT_EQ(describe(after), c.expected);
    // Only category, details and the step-up mark change.
    EXPECT_EQ(after.summary.id, before.summary.id);
    EXPECT_EQ(after.summary.primaryURL, before.summary.primaryURL);
    EXPECT_EQ(after.secret.password, before.secret.password);
    EXPECT_EQ(after.secret.notes, before.secret.notes);
  }
}

TEST(ImportClassification, LeavesOtherCategoriesButMarksSensitiveOnes) {
  struct Case {
    ItemCategory category;
    ItemDetails details;
    bool step_up;
  };
  const std::vector<Case> cases = {
      {ItemCategory::BankCard, BankCardDetails{"A", "4111", "", "", "", ""}, true},
      {ItemCategory::CryptoWallet, CryptoWalletDetails{}, true},
      {ItemCategory::IdentityDoc, IdentityDocDetails{}, true},
      {ItemCategory::SecureNote, DetailsUnitMarker{}, false},
      {ItemCategory::Wifi, WifiDetails{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(item_category_name(c.category)));
    FullVaultItem item{new_vault_item_summary(c.category, "metamask root"), {}};
    item.summary.primaryURL = "ssh://10.0.0.1";
    item.secret.details = c.details;
    const FullVaultItem after = classify_import_candidate(item);
    EXPECT_EQ(after.summary.category, c.category);
    EXPECT_EQ(after.secret.details, c.details);
    EXPECT_EQ(after.summary.requiresStepUpAuth, c.step_up);
  }
}

TEST(ImportClassification, ReadsSeedPhraseWords) {
  const std::string phrase =
      "  Abandon, 'ability' ab 12345 x1y2z zoo-zoo!!\u3000abcdefghij abcdefghijk ÉCOLE";
  std::vector<std::string> words;
  std::size_t position = 0;
  while (auto word = next_seed_phrase_word(phrase, position)) words.emplace_back(word->view());
  EXPECT_EQ(words, (std::vector<std::string>{"abandon", "ability", "x1y2z", "zoo-zoo", "abcdefghij",
                                             "cole"}));
  EXPECT_EQ(position, phrase.size());
  EXPECT_FALSE(next_seed_phrase_word(phrase, position).has_value());
}

}  // namespace
}  // namespace korvala
