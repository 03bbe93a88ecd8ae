// Fuzzes the URL parser, the form reader and TOTP: nothing may crash, and a parsed URL's
// serialisation must parse again to the same serialisation.
// The committed corpus holds a few hand-written URLs of each host kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvala/tools/totp.h"
#include "korvala/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)korvala::parse_form_urlencoded(input);
  (void)korvala::totp_now(input, 59);
  const auto url = korvala::parse_url(input);
  if (!url) return 0;
  const auto href = url->href();
  const auto again = korvala::parse_url(href.view());
  if (!again || again->href() != href) __builtin_trap();
  if (url->query()) (void)korvala::parse_form_urlencoded(url->query()->view());
  return 0;
}
