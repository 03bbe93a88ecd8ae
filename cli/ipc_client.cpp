// Connecting to the bridge over a Unix domain socket: the folder must be private to the
// user and the listening process must run as the user, so a squatted path gets nothing.
#include "ipc_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvi {

namespace {

// The cap includes the newline and is tested before a piece is appended, so the buffer never holds
// more than this however long the other side keeps sending.
constexpr std::size_t kMaxAnswerLine = 16 * 1024 * 1024;

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) noexcept : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // -1 means "owns nothing". Both moves leave it in the source, so one descriptor is closed by one
  // owner; otherwise the moved-from object's destructor would close the live connection.
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
  return "/tmp";
}

// A folder that is relative, someone else's, or of a mode other than 0700 (0750, say, or 0500) is
// no error: endpoint_candidates just leaves it out and goes on with the temp-folder path.
bool is_private_runtime_folder(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

// 0 when the folder is a real folder (not a link), the user's own, without group or
// other bits.
int check_private_folder(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return EACCES;
  return 0;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Returns 0 or an errno value, and touches `out` only on success, so a caller can pass the same
// Socket for one path after another.
int connect_checked(const std::string& path, Socket& out) {
  sockaddr_un address{};
  // The path has to be shorter than sun_path, not equal to it: the memcpy below writes no
  // terminator and relies on a zero byte left over from the zeroed struct.
  if (path.size() >= sizeof(address.sun_path)) return ENAMETOOLONG;
  if (const int error = check_private_folder(folder_of(path))) return error;
  Socket socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd.get() < 0) return errno;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // The returned errno is read before socket_fd's destructor runs, so the close there cannot
  // replace the error being reported.
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return errno;
  ucred peer{};
  socklen_t length = sizeof(peer);
  // The kernel supplies these credentials, not the other program. They are compared before the
  // socket is handed out, so no request byte is written to a process of another user.
  if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return errno;
  if (peer.uid != ::getuid()) return EACCES;
  out = std::move(socket_fd);
  return 0;
}

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE would by default
    // end the process before any message is printed. A short send is normal, and the loop goes on
    // with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = EPIPE;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string system_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

std::string endpoint_user_suffix() {
  auto name = unicode_env("USERNAME");
  if (!name) name = unicode_env("USER");
  if (!name) return "default";
  // Works per character, not per byte: the lead byte gives the length to skip, so "zoë.b" (six
  // bytes) becomes "zo__b". Stepping this way needs valid UTF-8, which unicode_env has already
  // checked.
  std::string suffix;
  for (std::size_t i = 0; i < name->size();) {
    const auto c = static_cast<unsigned char>((*name)[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    suffix.push_back(alnum ? static_cast<char>(c) : '_');
    i += length;
  }
  return suffix;
}

std::vector<std::string> endpoint_candidates() {
  const std::string file = "korvala-ipc-" + endpoint_user_suffix();
  std::vector<std::string> paths;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && is_private_runtime_folder(runtime))
    paths.push_back(std::string(runtime) + "/" + file);
  paths.push_back(temp_folder() + "/korvala-" + std::to_string(::getuid()) + "/" + file);
  return paths;
}

IpcOutcome send_ipc_request(const IpcRequest& request) {
  IpcOutcome outcome;
  const auto candidates = endpoint_candidates();
  Socket connection;
  std::string failed_path;
  int failed_error = 0;
  bool connected = false;
  for (const auto& path : candidates) {
    const int error = connect_checked(path, connection);
    if (error == 0) {
      connected = true;
      break;
    }
    // Report the first location, unless a later one is there but refused us.
    const bool absent = error == ENOENT || error == ECONNREFUSED;
    // With both paths absent the first is reported. If the first gives ENOENT and the second
    // EACCES, the second is reported, since something is there; in the reverse order the first one
    // stays.
    if (failed_path.empty() ||
        (!absent && (failed_error == ENOENT || failed_error == ECONNREFUSED))) {
      failed_path = path;
      failed_error = error;
    }
  }
  if (!connected) {
    outcome.error = "Could not connect to running Korvala app on " + failed_path + " (" +
                    system_error_text(failed_error) +
                    "). Open Korvala and enable the korvi CLI bridge in Security Settings.";
    return outcome;
  }

  {
    // The request is wiped before `sent` is looked at, so the failure return does not skip it. The
    // block also ends the line's life before the wait for the answer.
    SecretString line = write_request_line(request);
    int error = 0;
    const bool sent = write_all(connection.get(), line.view(), error);
    line.wipe();
    if (!sent) {
      outcome.error = "Named pipe write failed: " + system_error_text(error);
      return outcome;
    }
  }

  SecretString answer;
  answer.reserve(8192);
  char chunk[8192];
  bool line_done = false;
  while (!line_done) {
    const ssize_t n = ::recv(connection.get(), chunk, sizeof(chunk), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A server that closed its end is the end of the answer, not a fault.
      if (errno == ECONNRESET || errno == EPIPE) break;
      const int error = errno;
      wipe_memory(chunk, sizeof(chunk));
      outcome.error = "Named pipe read failed: " + system_error_text(error);
      return outcome;
    }
    if (n == 0) break;
    std::string_view got(chunk, static_cast<std::size_t>(n));
    const std::size_t newline = got.find('\n');
    if (newline != std::string_view::npos) {
      // Keeps the newline and drops whatever came after it in the same piece, as one exchange has
      // one answer line.
      got = got.substr(0, newline + 1);
      line_done = true;
    }
    if (answer.size() + got.size() > kMaxAnswerLine) {
      wipe_memory(chunk, sizeof(chunk));
      outcome.error = "Named pipe read failed: answer longer than 16 MiB";
      return outcome;
    }
    answer.append(got);
  }
  wipe_memory(chunk, sizeof(chunk));

  // Must come before the trimming, which decodes code points and expects valid UTF-8, and before
  // the reader, which copies bytes from 0x80 up into strings unchecked.
  if (!is_valid_utf8(answer.view())) {
    outcome.error = "Named pipe read failed: stream did not contain valid UTF-8";
    return outcome;
  }
  const std::string_view text = trim_white_space(answer.view());
  std::string description;
  if (!read_response(text, outcome.response, description)) {
    outcome.error = "Invalid IPC response: " + description;
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace korvi
