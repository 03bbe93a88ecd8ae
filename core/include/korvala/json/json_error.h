// The one failure of the JSON layer: a complete, human-readable message that never
// quotes a string value from the input (those may be secrets).
#pragma once

#include <cstddef>
#include <string>

namespace korvala::json {

struct JsonError {
  // The whole text, ending in " at line L column C" when the input was text.
  std::string message;
  // 1-based position of the fault in text input; 0 when a parsed value was read.
  std::size_t line = 0;
  std::size_t column = 0;
};

}  // namespace korvala::json
