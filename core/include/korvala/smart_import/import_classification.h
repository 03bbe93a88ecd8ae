// Exports know only logins: this decides from an imported login's title, URL, user,
// password and notes whether it is really a wallet, a database, a server, a hosting
// account, an API key or a social account, and rewrites its category and details.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/vault/item_secret.h"

namespace korvala {

// A login comes back reclassified by the first rule that holds (or still a login); other
// categories keep their details, and cards, wallets and identity documents are marked
// for the second Windows Hello check. Either way the titles are settled. Cannot fail.
FullVaultItem classify_import_candidate(FullVaultItem item);

// The next seed-phrase word of `text` at or after `position`, which is moved past it:
// a piece between white space with everything but ASCII letters removed from both ends,
// ASCII lower-cased, kept when it is 3 to 10 bytes long. None at the end of the text.
std::optional<SecretText> next_seed_phrase_word(std::string_view text, std::size_t& position);

}  // namespace korvala
