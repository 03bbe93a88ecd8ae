// Starting and waiting for the programs korvi hands secrets to: the command of `run`,
// ssh-add and ssh. Children always start with the default SIGPIPE disposition.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "secret_string.h"

namespace korvi {

struct ChildExit {
  bool started = false;
  int error = 0;   // errno when starting or waiting failed
  int status = 0;  // the exit code, or 128 + signal for a child killed by a signal
};

// Runs `program` (found on PATH when it has no slash) with inherited standard streams
// and waits for it. `environment` is null for korvi's own environment.
ChildExit run_and_wait(const std::string& program, const std::vector<std::string>& arguments,
                       char* const* environment);

// Runs `program` with `input` on its standard input (a pipe), output and errors
// discarded, and waits for it. A write error ends the writing; SIGPIPE is ignored
// meanwhile so a child that exits before reading cannot end korvi.
ChildExit run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                         std::string_view input);

}  // namespace korvi
