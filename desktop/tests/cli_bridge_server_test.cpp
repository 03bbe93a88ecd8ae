// Switching the CLI bridge on serves the endpoint with the caller check on; switching it
// off ends the server thread, which removes its socket file.
#include "cli_bridge_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "session_commands.h"
#include "session_state.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace korvala::desktop;

namespace {

// A one-shot client: it connects, sends one line and reads until the other side closes. No value
// means the connection failed, which the caller takes as not serving yet; an empty text would mean
// connected but unanswered.
std::optional<std::string> ask(const std::string& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[1024];
  // Ends on 0 or an error, so it relies on the server closing the connection after its answer.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// Tries up to 400 times with 10 ms between, about four seconds plus the time the condition itself
// takes, and returns as soon as it holds.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CliBridgeServer, SwitchServesTheCheckedEndpointAndSwitchingOffEndsIt) {
  korvala::desktop::testing::DataFolder data;
  korvala::desktop::testing::EnvGuard env;
  const fs::path runtime = data.path() / "run";
  fs::create_directory(runtime);
  // A runtime folder is expected to be open to its owner alone, so the mode is set outright and
  // does not depend on the mask.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  env.set("USERNAME", "desk");
  const std::string socket = (runtime / "korvala-ipc-desk").string();

  auto state =
      std::make_shared<AppSessionState>(default_preferences(process_environment()),
                                        new_vault_engine_handle(data.path() / "v.krvault"));
  CliBridgeServer bridge;
  set_ipc_bridge_enabled(bridge, state, true);
  const std::string ping = R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})"
                           "\n";
  std::optional<std::string> answer;
  // The server works on its own thread, so early attempts may find no socket yet. The lambda keeps
  // the answer of the attempt that got through.
  ASSERT_TRUE(eventually([&] { return (answer = ask(socket, ping)).has_value(); }));
  // This test program is not korvi: the caller check is on.
  EXPECT_EQ(
      answer->rfind(R"({"ok":false,"error":"Unauthorized IPC caller binary 'desktop_tests')", 0),
      0u)
      << *answer;

  set_ipc_bridge_enabled(bridge, state, false);
  EXPECT_TRUE(eventually([&] { return !fs::exists(socket); }));
}

}  // namespace
