// korvi: lets developer tools take secrets from the running, unlocked desktop program.
#include <unistd.h>

#include <string>
#include <vector>

#include "commands.h"
#include "ipc_messages.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (!korvi::is_valid_utf8(argv[i])) {
      const std::string line =
          "korvi error: argument " + std::to_string(i) + " is not valid UTF-8 text\n";
      if (::write(2, line.data(), line.size()) < 0) return 1;
      return 1;
    }
    arguments.emplace_back(argv[i]);
  }
  return korvi::run_command_line(arguments);
}
