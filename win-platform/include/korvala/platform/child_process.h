// The one way this program starts another: an argument vector and environment pairs,
// never a command string, so no text of an argument is read by a shell on the way.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala::platform {

// Added to the inherited environment, replacing a variable of exactly that name. A pair
// with an empty name or one holding "=" is skipped. Values may be passwords.
struct EnvironmentPair {
  std::string name;
  SecretText value;
};

struct ChildProgram {
  // A path, or a bare name looked up on PATH.
  std::string program;
  // What the program sees as its own name; empty: `program`.
  std::string argv0;
  // After argv[0].
  std::vector<std::string> arguments;
  std::vector<EnvironmentPair> environment;
};

// Every child starts with SIGPIPE at its default, an empty signal mask, only fds 0-2 open
// and stdin on /dev/null unless input is written to it. A U+0000 in the program, an
// argument or a value would be cut short by exec, so it is refused with this text.
inline constexpr std::string_view kNulInArgumentText =
    "A program argument or environment value holds a NUL character.";

// In its own session, stdout and stderr on /dev/null; a thread reaps it when it ends, so
// it may outlive this program. The error is the system's message (os_error_text).
Expected<void, std::string> start_detached_program(const ChildProgram& child);

// The former launcher form, kept for its callers: `program` with `arguments`.
Expected<void, std::string> start_detached_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments);

struct WaitedRun {
  // Written to stdin, then stdin is closed; none: stdin is /dev/null. A child that stops
  // reading ends the writing, nothing more.
  std::optional<std::string_view> input;
  bool capture_output = false;
  // After this the child is killed (SIGKILL) and reaped.
  std::chrono::milliseconds time_limit{30000};
};

struct WaitedOutcome {
  bool timed_out = false;
  // The exit code, or 128 + the signal that ended it.
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// Starts the child and waits for it within the time limit. The error is a start failure
// (the system's message); an exit status other than 0 or a time-out is an outcome.
Expected<WaitedOutcome, std::string> run_and_wait(const ChildProgram& child, const WaitedRun& run);

}  // namespace korvala::platform
