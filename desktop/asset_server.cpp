// Serving the embedded files by path.
#include "asset_server.h"

#include "app_context.h"
#include "korvala/ui/embedded_assets.h"

namespace korvala::desktop {

// Compares the host exactly before looking up the path, so a foreign host and an unknown path give
// the same nullopt; the content type comes from the path, not the bytes.
std::optional<ServedAsset> serve_app_asset(std::string_view host, std::string_view path) {
  if (host != kAppHost) return std::nullopt;
  auto body = ui::load_embedded_asset(path);
  if (!body) return std::nullopt;
  return ServedAsset{std::string(ui::content_type_for(path)), std::move(*body)};
}

}  // namespace korvala::desktop
