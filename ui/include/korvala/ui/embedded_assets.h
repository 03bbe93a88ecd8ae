// The six user-interface files, packed with Brotli into the program at build time and
// served from memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvala::ui {

struct EmbeddedAsset {
  std::string_view brotli;    // one Brotli stream
  std::size_t original_size;  // bytes once decompressed
};

// Keyed by path: "/index.html", "/styles.css", "/app.js", "/i18n.js", "/assist.html",
// "/logo.png".
const std::map<std::string_view, EmbeddedAsset>& embedded_assets();

// The decompressed file for a path, or nullopt for an unknown path or a damaged stream.
std::optional<std::string> load_embedded_asset(std::string_view path);

// Chosen by the file's extension; unknown ones are served as bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace korvala::ui
