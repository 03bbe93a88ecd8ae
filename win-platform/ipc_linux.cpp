// The CLI bridge endpoint on Linux: a Unix domain stream socket in a private folder, the
// client judged by the kernel's view (SO_PEERCRED and /proc/<pid>/exe), one client at a
// time with a bounded request line and a read deadline.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ipc_text.h"
#include "korvala/platform/ipc.h"
#include "korvala/unicode/unicode.h"

namespace korvala::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRetryDelay = std::chrono::milliseconds(250);
constexpr int kPollMillis = 250;
// Far above any real request, and a silent or endless client cannot hold the only
// server thread.
constexpr std::size_t kMaxRequestLine = 64 * 1024;
constexpr auto kClientDeadline = std::chrono::milliseconds(10000);
std::atomic<std::int64_t> client_deadline_millis{kClientDeadline.count()};
// Clients that arrive while one is served wait here instead of failing at once.
constexpr int kListenBacklog = 16;

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Bind and unlink of the endpoint file happen under this one lock, so an old server
// thread that is leaving and a new one that is starting never remove each other's file.
std::mutex& endpoint_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

bool usable_runtime_folder(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

Expected<std::string, std::string> private_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  const std::string folder = base + "/korvala-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected("Could not create CLI bridge folder " + folder + ": " +
                      system_error_text(errno));
  }
  // A folder someone else made, or a link planted in the shared temp folder, is never
  // used: it must be a real folder of ours that nobody else can enter.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return unexpected("Could not check CLI bridge folder " + folder + ": " +
                      system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return unexpected("CLI bridge folder " + folder +
                      " is not a private folder of the current user");
  }
  return folder;
}

struct Listener {
  Fd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// 0 and a listening socket, or the errno that stopped it.
int bind_endpoint(const std::string& path, Listener& out) {
  std::lock_guard lock(endpoint_mutex());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return EEXIST;
    // A file that still answers belongs to a live server (perhaps our own thread that
    // is leaving); only one that nothing answers on is stale and may go.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return errno;
    if (::connect(probe.get(), raw, sizeof(address)) == 0) return EADDRINUSE;
    if (errno != ECONNREFUSED) return errno;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  } else if (errno != ENOENT) {
    return errno;
  }

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return errno;
  if (::bind(fd.get(), raw, sizeof(address)) != 0) return errno;
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), kListenBacklog) != 0 ||
      ::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return error;
  }
  out.fd = std::move(fd);
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return 0;
}

bool still_bound(const std::string& path, const Listener& listener) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == listener.device &&
         st.st_ino == listener.inode;
}

void release_endpoint(const std::string& path, Listener& listener) {
  std::lock_guard lock(endpoint_mutex());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == listener.device &&
      st.st_ino == listener.inode)
    ::unlink(path.c_str());
  listener.fd.reset();
}

std::string program_file_name(pid_t pid) {
  if (pid <= 0) return "unknown";
  char buffer[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return "unknown";
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty()) return "unknown";
  // The name is quoted back to the client: keep it valid UTF-8.
  if (!unicode::is_valid_utf8(name)) {
    std::string repaired;
    for (char32_t c : unicode::CodePoints(name)) unicode::append_utf8(repaired, c);
    return repaired;
  }
  return name;
}

// Reads up to and including the first line feed, or to the end of input. False when the
// client must be dropped without an answer: a read error, the deadline, an over-long line.
bool read_request_line(int client, SecretText& line) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(client_deadline_millis.load());
  char chunk[8192];
  bool ok = true;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd waiting{client, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ok = false;
      break;
    }
    const ssize_t n = ::recv(client, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ECONNRESET || errno == EPIPE) break;  // the client closed: end of input
      ok = false;
      break;
    }
    if (n == 0) break;
    std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t newline = got.find('\n');
    const bool complete = newline != std::string_view::npos;
    if (complete) got = got.substr(0, newline + 1);
    if (line.size() + got.size() > kMaxRequestLine) {
      ok = false;
      break;
    }
    line.append(got);
    if (complete) break;
  }
  wipe_bytes(chunk, sizeof(chunk));
  return ok;
}

void send_all(int client, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write failures are ignored
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void serve_client(int client, bool check_caller, IpcRequestHandler& handler) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  bool known_peer = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  if (!known_peer) peer = ucred{};
  const std::string program = program_file_name(peer.pid);

  SecretText line;
  line.reserve(1024);
  if (!read_request_line(client, line)) return;
  if (!unicode::is_valid_utf8(line.view())) return;
  const std::string_view text = unicode::trim_white_space(line.view());
  if (text.empty()) return;

  KorviIPCResponse response;
  const bool same_user = known_peer && peer.uid == ::getuid();
  const bool korvi_program = ascii_iequals(program, "korvi") || ascii_iequals(program, "korvi.exe");
  if (!same_user || (check_caller && !korvi_program)) {
    response =
        KorviIPCResponse::failure("Unauthorized IPC caller binary '" + program + "' (PID " +
                                  std::to_string(peer.pid) + "). Only korvi.exe is allowed.");
  } else {
    auto request = read_korvi_request(text);
    response = request
                   ? handler.handle(*request)
                   : KorviIPCResponse::failure("Malformed IPC JSON: " + request.error().message);
  }
  line = SecretText();  // the request's buffer is wiped as it is released

  const SecretText answer = write_korvi_response_line(response);
  // A client that stops reading must not hold the thread either.
  const auto send_millis = client_deadline_millis.load();
  const timeval send_timeout{static_cast<time_t>(send_millis / 1000),
                             static_cast<suseconds_t>(send_millis % 1000 * 1000)};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));
  send_all(client, answer.view());
  // The answer is in the client's receive queue; ending our side now loses nothing.
  ::shutdown(client, SHUT_WR);
}

}  // namespace

std::string cli_bridge_user_suffix() {
  auto name = unicode_env("USERNAME");
  if (!name) name = unicode_env("USER");
  if (!name) return "default";
  std::string suffix;
  for (char32_t c : unicode::CodePoints(*name)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    suffix.push_back(alnum ? static_cast<char>(c) : '_');
  }
  return suffix;
}

Expected<std::string, std::string> cli_bridge_endpoint_path() {
  const std::string file = "korvala-ipc-" + cli_bridge_user_suffix();
  std::string path;
  if (auto runtime = unicode_env("XDG_RUNTIME_DIR"); runtime && usable_runtime_folder(*runtime)) {
    path = *runtime + "/" + file;
  } else {
    KORVALA_TRY(folder, private_temp_folder());
    path = folder + "/" + file;
  }
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return unexpected("CLI bridge socket path is too long for a socket address: " + path);
  return path;
}

void run_cli_bridge_server(std::shared_ptr<std::atomic<bool>> run_flag, bool check_caller,
                           std::shared_ptr<IpcRequestHandler> handler) {
  auto path = cli_bridge_endpoint_path();
  std::optional<Listener> listener;
  while (run_flag->load()) {
    if (!path) {
      std::this_thread::sleep_for(kRetryDelay);
      path = cli_bridge_endpoint_path();
      continue;
    }
    if (!listener) {
      Listener fresh;
      if (bind_endpoint(*path, fresh) != 0) {
        std::this_thread::sleep_for(kRetryDelay);
        // The temp-folder location may have been cleaned away: make it again.
        path = cli_bridge_endpoint_path();
        continue;
      }
      listener = std::move(fresh);
    }
    pollfd waiting{listener->fd.get(), POLLIN, 0};
    if (::poll(&waiting, 1, kPollMillis) <= 0) {
      // A socket file removed or replaced behind our back (a cleaned runtime folder)
      // leaves a listener nobody can reach: bind a fresh one.
      if (!still_bound(*path, *listener)) {
        listener->fd.reset();
        listener.reset();
      }
      continue;
    }
    Fd client(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    // A client that came after the switch-off is closed unanswered.
    if (!run_flag->load()) break;
    serve_client(client.get(), check_caller, *handler);
  }
  if (listener) release_endpoint(*path, *listener);
}

}  // namespace korvala::platform

namespace korvala::platform::test_seams {

void set_cli_bridge_client_deadline(std::chrono::milliseconds deadline) {
  client_deadline_millis.store(deadline.count() > 0 ? deadline.count() : kClientDeadline.count());
}

}  // namespace korvala::platform::test_seams
