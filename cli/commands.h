// korvi's command line: status, get, run and ssh, with their messages and exit statuses.
#pragma once

#include <string>
#include <vector>

namespace korvi {

// `arguments` are the words after the program name, already checked to be UTF-8.
// Returns the exit status.
int run_command_line(const std::vector<std::string>& arguments);

}  // namespace korvi
