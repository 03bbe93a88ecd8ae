// Decompression and content types of the embedded user-interface files.
#include <brotli/decode.h>

#include "korvala/ui/embedded_assets.h"

namespace korvala::ui {

// Looks a path up in the embedded table and inflates its Brotli stream in one call; a separate
// lookup maps an extension to a MIME type, even for a path that is not embedded.
std::optional<std::string> load_embedded_asset(std::string_view path) {
  const auto& assets = embedded_assets();
  auto found = assets.find(path);
  if (found == assets.end()) return std::nullopt;
  const EmbeddedAsset& asset = found->second;
  std::string out(asset.original_size, '\0');
  std::size_t size = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()), &size,
      reinterpret_cast<uint8_t*>(out.data()));
  // A shorter result would leave trailing zeros in the buffer, so it is refused as well.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html"}, {".css", "text/css"},      {".js", "text/javascript"},
      {".png", "image/png"},  {".svg", "image/svg+xml"}, {".json", "application/json"},
  };
  // Matching is case-sensitive: "/APP.JS" gets the fallback type.
  for (const Type& type : types) {
    if (path.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

}  // namespace korvala::ui
