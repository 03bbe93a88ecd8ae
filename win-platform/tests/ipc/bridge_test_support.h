// Helpers of the bridge tests: a private runtime folder, a server thread, raw socket
// exchanges and child programs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvala/platform/ipc.h"

namespace korvala::platform::testing {

namespace fs = std::filesystem;

// A file that cannot be opened also gives an empty string, so a missing file and an empty one look
// alike here; a test that must tell them apart checks that the path exists.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct ChildResult {
  // Stays -1 when the program could not be started, which no finished child can produce.
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program with exactly the given environment and waits for it to end. Its output goes
// to files rather than pipes, so a child that writes a lot cannot block on a reader that is itself
// waiting for the exit. Both files are truncated on each run, so one scratch folder serves one
// child at a time.
inline ChildResult run_program(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const fs::path& scratch) {
  const fs::path out = scratch / "stdout", err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The arrays hold pointers into the caller's strings, which must stay unchanged until
  // posix_spawn returns; both lists have to end with a null pointer.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  ChildResult result;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes end at 255, so adding 1000 keeps signals apart from them: a child killed by signal
  // 9 reports 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

// One server thread with its own run flag.
class RunningBridge {
 public:
  RunningBridge(bool check_caller, std::shared_ptr<IpcRequestHandler> handler)
      : flag_(std::make_shared<std::atomic<bool>>(true)) {
    // The thread gets its own copy of the shared pointer, so the flag lives as long as either side
    // needs it.
    thread_ = std::thread(run_cli_bridge_server, flag_, check_caller, std::move(handler));
  }
  ~RunningBridge() { stop(); }
  void switch_off() { flag_->store(false); }
  // Clears the flag and then waits for the thread. The joinable check lets a test call this before
  // the destructor calls it again.
  void stop() {
    switch_off();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::thread thread_;
};

inline sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds, into a zeroed struct, keeps the path
  // zero-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A stream socket connected to the endpoint, or -1.
inline int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(path);
  // From here the caller owns the descriptor and has to close it.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
  ::close(fd);
  return -1;
}

// Connects, sends the bytes, half-closes, and reads the whole answer; none when the
// connection failed.
inline std::optional<std::string> round_trip(const std::string& path, const std::string& bytes) {
  const int fd = connect_to(path);
  if (fd < 0) return std::nullopt;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // One send may take only part of the bytes, hence the loop. With MSG_NOSIGNAL a server that
    // has already closed gives an error instead of a SIGPIPE that would end the test program, and
    // whatever it answered is still read below.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    // The server closing the connection ends the answer, so an empty string means connected but
    // not answered, while nullopt means not connected.
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A private runtime folder, the environment that names the endpoint, and a korvi copy.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Being static, this is worked out once per process; a later test would otherwise find TMPDIR
    // still naming the removed folder of an earlier one.
    static const fs::path temp = fs::temp_directory_path();  // before TMPDIR is changed
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string.
    std::string pattern = (temp / "korvala-ipc-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    runtime_ = root_ / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("USERNAME", "bridge tester", 1);
    ::setenv("TMPDIR", root_.c_str(), 1);
    // The space in the user name becomes an underscore in the socket name.
    socket_path_ = (runtime_ / "korvala-ipc-bridge_tester").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Waits until something answers on the endpoint (the server thread has bound it).
  void wait_until_listening() {
    // Up to 400 tries with 10 ms between them, about four seconds. Each probe connects and closes
    // without sending, so the server sees it as a client with an empty request.
    for (int i = 0; i < 400; ++i) {
      if (const int fd = connect_to(socket_path_); fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL returns from this helper only; the calling test goes on.
    FAIL() << "the bridge never listened on " << socket_path_;
  }

  std::vector<std::string> korvi_environment() const {
    // PATH has to stay last, because the end-to-end fixture replaces the last entry with its own.
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "USERNAME=bridge tester", "PATH=/usr/bin:/bin"};
  }
  fs::path copy_of_korvi(const std::string& name) {
    // Each name gets its own folder, and a name can be used once per test, since copy_file throws
    // when the target exists.
    const fs::path folder = root_ / ("bin-" + name);
    fs::create_directory(folder);
    fs::copy_file(KORVI_BINARY, folder / name);
    fs::permissions(folder / name, fs::perms::owner_all);
    return folder / name;
  }

  fs::path root_;
  fs::path runtime_;
  std::string socket_path_;
};

}  // namespace korvala::platform::testing
