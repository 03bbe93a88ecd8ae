// Writes the golden vault from fixed inputs (seeded random source, fixed clock, default
// Argon2id cost): golden_vault_generator <output path>. Exit status 0 on success.
#include <cstdio>
#include <filesystem>

#include "../golden_vault_items.h"
#include "korvala/crypto/test_seams.h"
#include "korvala/vault/attachments.h"
#include "korvala/vault/clock.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

using namespace korvala;

namespace {

// Installs the seeded random source and fixed clock, creates a vault through the ordinary engine
// calls, saves each golden item twice, attaches two files and locks the vault. Each step depends
// on the one before, so the first error is printed with its step name and ends the run with status
// 1; a wrong argument count gives 2.
int fail(const char* step, const VaultError& error) {
  std::fprintf(stderr, "%s: %s\n", step, vault_error_to_string(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: golden_vault_generator <output path>\n");
    return 2;
  }
  // Both replacements must be in place before create_vault, or the vault would start from values
  // that change between runs.
  test_seams::set_random_source(test_seams::seeded_random_source(golden::kSeed));
  test_seams::set_clock([] { return golden::kClockMillis; });

  const auto keyfile = golden::keyfile();
  auto engine = create_vault(argv[1], golden::kPassword, ByteView(keyfile), golden::kDecoyPassword);
  if (!engine) return fail("create", engine.error());

  for (const golden::GoldenItem& item : golden::items()) {
    // Works on a copy, so item.secret still holds the final password for the second save.
    VaultItemSecret first = item.secret;
    first.password = SecretText(item.first_password);
    auto saved = save_vault_item(**engine, item.summary, first);
    if (!saved) return fail("first save", saved.error());
    // The second save changes the password and so adds a history entry.
    saved = save_vault_item(**engine, item.summary, item.secret);
    if (!saved) return fail("second save", saved.error());
  }
  const Uuid with_files = golden::fixed_id(1);
  auto empty = put_attachment(**engine, with_files, "empty.txt", "text/plain", {});
  if (!empty) return fail("empty attachment", empty.error());
  const auto blob = golden::blob();
  auto large = put_attachment(**engine, with_files, "blob.bin", "application/octet-stream", blob);
  if (!large) return fail("large attachment", large.error());
  lock_vault(**engine);
  return 0;
}
