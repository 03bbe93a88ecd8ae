// Starting another program (a browser on a page, a client) without a shell between: the
// arguments go to it as they are, and nothing waits for it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "korvala/expected.h"

namespace korvala::platform {

// Starts `program` with `arguments` as its argv after the program's own name, in this
// program's environment and working folder, its standard streams on /dev/null. A
// detached waiter reaps it when it ends. The error is the system's message, e.g.
// "No such file or directory (os error 2)".
Expected<void, std::string> start_detached_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments);

}  // namespace korvala::platform
