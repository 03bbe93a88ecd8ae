// Writes a handover card from fixed items with the PIN "731946" and a seeded random
// source, for the page test that opens it with a browser's cryptography:
// handover_card_writer <output path>. Exit status 0 on success.
#include <cstdio>
#include <string_view>
#include <vector>

#include "korvala/common/atomic_file.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/tools/handover_card.h"

using namespace korvala;

namespace {

std::vector<FullVaultItem> fixed_items() {
  std::vector<FullVaultItem> items(3);

  FullVaultItem& login = items[0];
  login.summary.category = ItemCategory::Login;
  login.summary.title = "<img src=x onerror=\"window.__pwned=1\">";
  login.summary.primaryURL = "https://example.com/login?a=1&b=2";
  LoginDetails details;
  details.username = "ana@example.com";
  login.secret.details = details;
  login.secret.password = "p\xC3\xA4ssw\xC3\xB6rd \"1\"";
  login.secret.notes = "<script>window.__pwned=1</script>\nline two";
  login.secret.customFields = {CustomSecretField{
      {}, SecretText("<b>x</b>"), SecretText("custom <i>v</i>"), CustomFieldKind::Concealed}};

  FullVaultItem& database = items[1];
  database.summary.category = ItemCategory::Database;
  database.summary.title = "Database \xC3\xBC";
  DatabaseDetails db;
  db.engine = DatabaseEngine::Postgresql;
  db.host = "db.internal";
  db.port = 5432;
  db.databaseName = "app";
  db.username = "ro@corp";
  db.sslMode = "require";
  database.secret.details = db;
  database.secret.password = "p:ss";

  FullVaultItem& api = items[2];
  api.summary.category = ItemCategory::ApiEnv;
  api.summary.title = "Payments";
  ApiEnvDetails env;
  env.publicKey = "pk_test_1";
  env.secretKey = "sk_test_1";
  env.envVars = {EnvVarPair{{}, SecretText("TOKEN"), SecretText("abc"), true},
                 EnvVarPair{{}, SecretText("EMPTY"), SecretText(""), false}};
  api.secret.details = env;
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: handover_card_writer <output path>\n");
    return 2;
  }
  test_seams::set_random_source(test_seams::seeded_random_source(20250101));
  auto card =
      build_handover_card("Team <Ops> & \"Friends\"", fixed_items(), std::string_view("  731946 "));
  if (!card) {
    std::fprintf(stderr, "card: %s\n", card.error().c_str());
    return 1;
  }
  if (card->pin.view() != "731946") {
    std::fprintf(stderr, "the custom PIN was not used as given\n");
    return 1;
  }
  auto written = write_file_atomically(argv[1], card->page);
  if (!written) {
    std::fprintf(stderr, "write: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
