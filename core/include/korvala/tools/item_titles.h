// Titles and subtitles derived from an item's details, and the short host text that they
// show for a URL, host name or address (the first half of an IP address masked).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvala/vault/item_secret.h"
#include "korvala/vault/item_summary.h"

namespace korvala {

// A placeholder title (blank, "Mục … mới", or starting "New ") becomes one made from the
// details; the subtitle is rebuilt, except a login's or secure note's own non-blank one;
// an SSH item without a primary URL takes its host. The branch follows the details
// variant, not the summary's category. Never fails.
VaultItemSummary normalize_item_titles(VaultItemSummary summary, const VaultItemSecret& secret);

// None for a blank text. The WHATWG parser runs only on a text with "://"; otherwise the
// text is cut at its first "/". One ":" drops a port; a dotted IPv4 address keeps its last
// two octets ("••.113.7"), an IPv6 form its last two groups ("••::1]").
std::optional<std::string> extract_host_from_url(std::string_view text);
std::optional<std::string> host_of_optional_url(const std::optional<std::string>& text);

}  // namespace korvala
