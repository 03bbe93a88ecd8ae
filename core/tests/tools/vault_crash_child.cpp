// Child of the crash-safety test: unlocks a vault and saves items in a loop until it is
// killed, reporting each save that returned on standard output, one line per save:
//   vault_crash_child <vault path> <password> <counter item id> <first index>
// "N i": item "item-i" saved; "C i": the counter item now says i; "A i": attachment
// added to "item-i". Exit status 1 on any failure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvala/vault/attachments.h"
#include "korvala/vault/item_store.h"
#include "korvala/vault/vault_engine.h"

using namespace korvala;

namespace {

void report(char kind, long index) {
  const std::string line = std::string(1, kind) + " " + std::to_string(index) + "\n";
  // Unbuffered: a line on the pipe means the save has returned.
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto counter_id = parse_uuid_text(argv[3]);
  if (!counter_id) return 2;
  long index = std::strtol(argv[4], nullptr, 10);

  auto engine = new_vault_engine(argv[1]);
  if (!unlock_with_password(*engine, argv[2], std::nullopt)) return 1;
  auto counter = get_item_with_secret(*engine, *counter_id);
  if (!counter) return 1;

  for (;; ++index) {
    VaultItemSummary summary =
        new_vault_item_summary(ItemCategory::Login, "item-" + std::to_string(index));
    VaultItemSecret secret;
    secret.password = SecretText("pw-" + std::to_string(index));
    auto saved = save_vault_item(*engine, summary, secret);
    if (!saved) return 1;
    report('N', index);

    counter->summary.subtitle = std::to_string(index);
    counter->secret.password = SecretText("counter-" + std::to_string(index));
    auto updated = save_vault_item(*engine, counter->summary, counter->secret);
    if (!updated) return 1;
    counter->summary = *updated;
    report('C', index);

    if (index % 3 == 0) {
      const std::string content = "attachment of item-" + std::to_string(index);
      auto added = put_attachment(
          *engine, saved->id, "a.txt", "text/plain",
          ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
      if (!added) return 1;
      report('A', index);
    }
  }
}
