// posix_spawn wrappers: every child gets SIGPIPE back at its default and an empty signal
// mask, and exit statuses follow the shell's 128 + signal rule.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Starts a program, waits for it and folds the outcome into a ChildExit. Both entry points go
// through spawn, which sets the signal attributes and picks the lookup and the environment, and
// then through wait_for, which reaps the child. run_with_input also feeds a pipe in between, and
// has to close it before waiting. If the start fails, started stays false and error holds the
// reason.
extern char** environ;

namespace korvi {

namespace {

// Keeps the attribute object initialized for the length of one spawn call. Ignored signals and the
// signal mask survive exec, so without these settings a child would inherit korvi's own.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes_, &empty);
    // The two sets above have no effect unless their flags are set.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The result points into the given strings, so they must stay alive and unchanged until the spawn
// call returns. The closing null marks the end of the list.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

ChildExit wait_for(pid_t pid) {
  ChildExit result;
  result.started = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      // Here started is true and error is set as well, so callers have to test both fields before
      // trusting status.
      result.error = errno;
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGTERM (15) reports 143.
    result.status = 128 + WTERMSIG(status);
  } else {
    result.status = 1;
  }
  return result;
}

int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments,
          const posix_spawn_file_actions_t* actions, char* const* environment) {
  SpawnAttributes attributes;
  auto argv = argv_of(program, arguments);
  char* const* envp = environment ? environment : environ;
  // posix_spawnp searches the PATH of the calling process, not one passed in envp. Both calls
  // return the error number itself rather than setting errno.
  return program.find('/') == std::string::npos
             ? posix_spawnp(&pid, program.c_str(), actions, attributes.get(), argv.data(), envp)
             : posix_spawn(&pid, program.c_str(), actions, attributes.get(), argv.data(), envp);
}

}  // namespace

ChildExit run_and_wait(const std::string& program, const std::vector<std::string>& arguments,
                       char* const* environment) {
  pid_t pid = 0;
  if (const int error = spawn(pid, program, arguments, nullptr, environment)) {
    ChildExit failed;
    failed.error = error;
    return failed;
  }
  return wait_for(pid);
}

ChildExit run_with_input(const std::string& program, const std::vector<std::string>& arguments,
                         std::string_view input) {
  ChildExit failed;
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child. If the child held a copy, its standard
  // input would not reach end of file. The dup2 action below gives it a descriptor 0 without that
  // flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    failed.error = errno;
    return failed;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = spawn(pid, program, arguments, &actions, nullptr);
  // The parent's read end is closed next. Were it left open, writing to a child that had exited
  // would fill the pipe and block instead of failing with EPIPE.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (error != 0) {
    ::close(pipe_fds[1]);
    failed.error = error;
    return failed;
  }
  // The disposition belongs to the whole process, so the old one is saved and put back after
  // writing. The child is already started and is not affected.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous);
  while (!input.empty()) {
    const ssize_t n = ::write(pipe_fds[1], input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A pipe may accept part of the data: if 65,536 of 100,000 bytes are taken, the next round
    // sends the remaining 34,464.
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Waiting comes after the write end is closed, because a child that reads to end of file would
  // otherwise never finish and both sides would hang.
  return wait_for(pid);
}

}  // namespace korvi
