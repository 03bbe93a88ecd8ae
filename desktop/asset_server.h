// What the program's own scheme answers: an embedded file for a known path on the app
// host, nothing for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvala::desktop {

struct ServedAsset {
  std::string content_type;
  std::string body;
};

std::optional<ServedAsset> serve_app_asset(std::string_view host, std::string_view path);

}  // namespace korvala::desktop
