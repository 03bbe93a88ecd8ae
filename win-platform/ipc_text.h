// Shared by the bridge endpoint and its answers: the ASCII-only, case-blind comparison
// of program and environment names (non-ASCII bytes must match exactly).
#pragma once

#include <cstddef>
#include <string_view>

namespace korvala::platform {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace korvala::platform
