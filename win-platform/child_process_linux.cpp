// Starting programs by posix_spawn (vfork-like: a fork would copy the page tables of a
// process that holds a web engine), with a clean signal state and only fds 0-2.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "korvala/common/atomic_file.h"
#include "korvala/platform/child_process.h"

extern char** environ;

namespace korvala::platform {

namespace {

// Captured output beyond this is dropped: the callers read a short message.
constexpr std::size_t kOutputLimit = 1 << 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Expected<void, int> make_pipe(Pipe& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno);
  out.read.reset(fds[0]);
  out.write.reset(fds[1]);
  return {};
}

class SpawnActions {
 public:
  SpawnActions() { rc_ = ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() {
    if (rc_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void open_null(int fd, int mode) {
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0);
  }
  void dup_to(int from, int fd) {
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_adddup2(&actions_, from, fd);
  }
  void close_from_3() {
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  int error() const { return rc_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int rc_ = 0;
};

class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool own_session) {
    rc_ = ::posix_spawnattr_init(&attributes_);
    if (rc_ != 0) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    if (rc_ == 0) rc_ = ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (rc_ == 0) rc_ = ::posix_spawnattr_setsigmask(&attributes_, &empty);
    if (rc_ == 0) rc_ = ::posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int error() const { return rc_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int rc_ = 0;
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool usable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

// The inherited environment with each pair replacing its exact name; the added entries
// live in wiping buffers until the child has started.
struct Environment {
  std::vector<SecretText> added;
  std::vector<char*> pointers;
};

void build_environment(const std::vector<EnvironmentPair>& pairs, Environment& out) {
  std::vector<std::string_view> names;
  for (const EnvironmentPair& pair : pairs) {
    if (!usable_name(pair.name)) continue;
    // A later pair of the same name wins, as a later assignment would.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == pair.name) {
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
        out.added.erase(out.added.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    SecretText entry;
    entry.reserve(pair.name.size() + pair.value.size() + 2);
    entry.append(pair.name);
    entry.push_back('=');
    entry.append(pair.value.view());
    entry.push_back('\0');
    out.added.push_back(std::move(entry));
    names.push_back(pair.name);
  }
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) out.pointers.push_back(*entry);
  }
  for (SecretText& entry : out.added) out.pointers.push_back(const_cast<char*>(entry.data()));
  out.pointers.push_back(nullptr);
}

Expected<void, std::string> check_texts(const ChildProgram& child) {
  bool bad = holds_nul(child.program) || holds_nul(child.argv0);
  for (const std::string& argument : child.arguments) bad = bad || holds_nul(argument);
  for (const EnvironmentPair& pair : child.environment)
    bad = bad || holds_nul(pair.name) || holds_nul(pair.value.view());
  if (bad) return unexpected(std::string(kNulInArgumentText));
  if (child.program.empty()) return unexpected(os_error_text(ENOENT));
  return {};
}

// 0 or the error number.
int spawn(pid_t& pid, const ChildProgram& child, const SpawnActions& actions,
          const SpawnAttributes& attributes) {
  if (actions.error() != 0) return actions.error();
  if (attributes.error() != 0) return attributes.error();
  std::vector<char*> argv;
  argv.reserve(child.arguments.size() + 2);
  argv.push_back(
      const_cast<char*>(child.argv0.empty() ? child.program.c_str() : child.argv0.c_str()));
  for (const std::string& argument : child.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Environment environment;
  build_environment(child.environment, environment);
  const bool has_slash = child.program.find('/') != std::string::npos;
  return has_slash ? ::posix_spawn(&pid, child.program.c_str(), actions.get(), attributes.get(),
                                   argv.data(), environment.pointers.data())
                   : ::posix_spawnp(&pid, child.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), environment.pointers.data());
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

int reap(pid_t pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return status_of(wait_status);
}

// SIGPIPE blocked on this thread only while writing to the child; one raised meanwhile is
// taken before the old mask returns, so it never reaches the program.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&previous_, SIGPIPE) == 0) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGPIPE);
      const timespec zero{0, 0};
      while (::sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
};

void read_some(Fd& fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    fd.reset();
    return;
  }
  const std::size_t room = kOutputLimit - std::min(kOutputLimit, into.size());
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
}

}  // namespace

Expected<void, std::string> start_detached_program(const ChildProgram& child) {
  KORVALA_TRY_VOID(check_texts(child));
  SpawnActions actions;
  actions.open_null(0, O_RDONLY);
  actions.open_null(1, O_WRONLY);
  actions.open_null(2, O_WRONLY);
  actions.close_from_3();
  // Its own session: it stays when this program ends, as a started program does on Windows.
  SpawnAttributes attributes(true);
  pid_t pid = 0;
  if (const int error = spawn(pid, child, actions, attributes); error != 0)
    return unexpected(os_error_text(error));
  try {
    std::thread([pid] { (void)reap(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a reaper the ended child stays a zombie until this program ends; the start
    // itself has succeeded.
  }
  return {};
}

Expected<void, std::string> start_detached_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments) {
  ChildProgram child;
  child.program = program.string();
  child.arguments = arguments;
  return start_detached_program(child);
}

Expected<WaitedOutcome, std::string> run_and_wait(const ChildProgram& child, const WaitedRun& run) {
  KORVALA_TRY_VOID(check_texts(child));
  Pipe input;
  Pipe output;
  Pipe errors;
  if (run.input) {
    if (auto made = make_pipe(input); !made) return unexpected(os_error_text(made.error()));
  }
  if (run.capture_output) {
    if (auto made = make_pipe(output); !made) return unexpected(os_error_text(made.error()));
    if (auto made = make_pipe(errors); !made) return unexpected(os_error_text(made.error()));
  }
  SpawnActions actions;
  if (run.input) {
    actions.dup_to(input.read.get(), 0);
  } else {
    actions.open_null(0, O_RDONLY);
  }
  if (run.capture_output) {
    actions.dup_to(output.write.get(), 1);
    actions.dup_to(errors.write.get(), 2);
  } else {
    actions.open_null(1, O_WRONLY);
    actions.open_null(2, O_WRONLY);
  }
  actions.close_from_3();
  SpawnAttributes attributes(false);
  pid_t pid = 0;
  if (const int error = spawn(pid, child, actions, attributes); error != 0)
    return unexpected(os_error_text(error));
  input.read.reset();
  output.write.reset();
  errors.write.reset();

  // A pidfd tells when the child has ended without a SIGCHLD handler.
  Fd exited;
  exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (Fd* fd : {&input.write, &output.read, &errors.read}) {
    if (fd->get() >= 0) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  std::string_view rest = run.input.value_or(std::string_view());
  if (run.input && rest.empty()) input.write.reset();

  WaitedOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
  SigpipeBlock no_sigpipe;
  bool ended = false;
  int wait_status = 0;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[4];
    nfds_t count = 0;
    if (input.write.get() >= 0) fds[count++] = {input.write.get(), POLLOUT, 0};
    if (output.read.get() >= 0) fds[count++] = {output.read.get(), POLLIN, 0};
    if (errors.read.get() >= 0) fds[count++] = {errors.read.get(), POLLIN, 0};
    if (exited.get() >= 0) fds[count++] = {exited.get(), POLLIN, 0};
    // Without a pidfd the child is looked at every 20 ms.
    const int timeout =
        static_cast<int>(exited.get() >= 0 ? std::min<long long>(left.count(), 1 << 30)
                                           : std::min<long long>(left.count(), 20));
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == input.write.get()) {
        const ssize_t n = ::write(input.write.get(), rest.data(), rest.size());
        if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
        // EPIPE or any other error ends the writing; the child goes on.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || rest.empty()) input.write.reset();
      } else if (fds[i].fd == output.read.get()) {
        read_some(output.read, outcome.standard_output);
      } else if (fds[i].fd == errors.read.get()) {
        read_some(errors.read, outcome.standard_error);
      }
    }
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) ended = true;
    if (done < 0 && errno != EINTR) {
      ended = true;
      wait_status = 0x100;  // exit status 1
    }
  }
  input.write.reset();
  if (!ended) {
    ::kill(pid, SIGKILL);
    (void)reap(pid);
    outcome.timed_out = true;
    outcome.exit_status = 128 + SIGKILL;
    return outcome;
  }
  // What the child wrote before it ended; a grandchild holding the pipe is not waited for.
  for (Fd* fd : {&output.read, &errors.read}) {
    std::string& into = fd == &output.read ? outcome.standard_output : outcome.standard_error;
    while (fd->get() >= 0) {
      pollfd one{fd->get(), POLLIN, 0};
      if (::poll(&one, 1, 0) <= 0) break;
      read_some(*fd, into);
    }
  }
  outcome.exit_status = status_of(wait_status);
  return outcome;
}

}  // namespace korvala::platform
