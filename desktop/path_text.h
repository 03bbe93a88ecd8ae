// Paths as the preferences and the pages hold them: UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvala::desktop {

// The path's bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

std::filesystem::path path_from_text(std::string_view text);

}  // namespace korvala::desktop
