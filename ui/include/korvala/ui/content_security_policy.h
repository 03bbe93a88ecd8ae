// The one content security policy of the pages. The asset packer writes it into the
// head of both pages at build time (Qt cannot set headers on a scheme reply).
#pragma once

#include <string_view>

namespace korvala::ui {

// A command channel that is not a fetch needs no source; the directives still name the
// channel's own origin, korvala-ipc://localhost, which is never served, so no page can
// reach anything through it.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' ipc: korvala-ipc://localhost; "
    "connect-src 'self' ipc: korvala-ipc://localhost; "
    "style-src 'self' 'unsafe-inline'; "
    "style-src-attr 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; "
    "script-src-attr 'unsafe-inline'; "
    "img-src 'self' data:";

// Exactly what the packer puts first into <head>.
inline constexpr std::string_view kPolicyMetaOpen =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"";
inline constexpr std::string_view kPolicyMetaClose = "\">";

}  // namespace korvala::ui
