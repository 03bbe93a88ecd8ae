// The bridge server over a real socket in a temporary runtime folder: who it serves,
// what it drops unanswered, where it binds and how it hands the endpoint over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_support.h"
#include "korvala/platform/ipc.h"

namespace korvala::platform {
namespace {

namespace fs = std::filesystem;
using namespace korvala::platform::testing;

// Answers every request with the title it was made with, and counts them.
class TitleHandler : public IpcRequestHandler {
 public:
  explicit TitleHandler(std::string title) : title_(std::move(title)) {}
  // Runs on the server's thread while the test reads the counter from its own, hence the atomic.
  KorviIPCResponse handle(const KorviIPCRequest&) override {
    ++served;
    KorviIPCResponse response;
    response.ok = true;
    response.title = title_;
    return response;
  }
  std::atomic<int> served{0};

 private:
  std::string title_;
};

using BridgeServer = BridgeFixture;

TEST_F(BridgeServer, EndpointIsAUserOnlySocketInTheRuntimeFolder) {
  const auto path = cli_bridge_endpoint_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, socket_path_);
  RunningBridge bridge(true, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  struct stat st {};
  // lstat does not follow links, so a link that points to a socket would fail the next check.
  ASSERT_EQ(::lstat(socket_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Stopping joins the thread, so its clean-up is over before the file is looked for.
  bridge.stop();
  EXPECT_FALSE(fs::exists(socket_path_)) << "the server removes its own socket file";
}

TEST_F(BridgeServer, ServesOnlyProgramsNamedKorvi) {
  // The test keeps its own pointer to the handler so that it can read the count afterwards.
  auto handler = std::make_shared<TitleHandler>("Stub.krvault");
  RunningBridge bridge(true, handler);
  wait_until_listening();
  // The name is compared without regard to case, with or without .exe. The copies share one
  // binary, so only the file name can decide.
  for (const char* name : {"korvi", "KORVI.EXE", "Korvi.exe"}) {
    const ChildResult result =
        run_program(copy_of_korvi(name).string(), {"status"}, korvi_environment(), root_);
    EXPECT_EQ(result.out, "Korvala IPC ready \xC2\xB7 Active vault: Stub.krvault\n") << name;
    EXPECT_EQ(result.status, 0) << name << result.err;
  }
  // Both names begin with korvi, which must not be enough: the whole name has to match.
  for (const char* name : {"korvi-tool", "korvi2.exe"}) {
    const ChildResult result =
        run_program(copy_of_korvi(name).string(), {"status"}, korvi_environment(), root_);
    const std::string prefix =
        std::string("korvi error: Unauthorized IPC caller binary '") + name + "' (PID ";
    // The process number differs on each run, so the text before and after it is checked
    // separately.
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("). Only korvi.exe is allowed.\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.status, 1);
  }
  // Three accepted programs make three calls. The two refused ones and the probes of
  // wait_until_listening never reach the handler.
  EXPECT_EQ(handler->served.load(), 3);
}

TEST_F(BridgeServer, RefusesAnyOtherCallerBeforeReadingItsRequest) {
  RunningBridge bridge(true, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  // The caller is the test program itself, so the refusal has to name its real executable, which
  // this link gives.
  const std::string own_name = fs::read_symlink("/proc/self/exe").filename().string();
  // The name goes into the expected JSON without escaping, which holds as long as the test
  // binary's name has no quote, backslash or control character.
  const std::string expected =
      R"({"ok":false,"error":"Unauthorized IPC caller binary ')" + own_name + "' (PID " +
      std::to_string(::getpid()) +
      R"(). Only korvi.exe is allowed.","title":null,"username":null,"secretValue":null,"totpCode":null,"envVars":null,"sshHost":null,"sshPort":null,"sshUser":null,"sshJumpHost":null,"sshPrivateKeyPem":null})"
      "\n";
  // The bytes are not JSON, yet the answer is about the caller and not about malformed input,
  // which shows that the check comes before the parsing.
  EXPECT_EQ(round_trip(socket_path_, "not json at all\n"), expected);
}

TEST_F(BridgeServer, DropsBlankInvalidAndOversizeLinesWithoutAnAnswer) {
  auto handler = std::make_shared<TitleHandler>("Stub.krvault");
  // The caller check is off because round_trip connects from the test program, which is not named
  // korvi.
  RunningBridge bridge(false, handler);
  wait_until_listening();
  const std::string ping = R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})";
  struct Case {
    std::string bytes;
    bool answered;
  };
  // Leading spaces alone do no harm, as the sixth case shows, so the 65537 spaces of the fourth
  // fail by length only. The empty case ends because round_trip half-closes the socket, which the
  // server reads as the end of input.
  const std::vector<Case> cases = {
      {"", false},
      {" \t\r\n", false},
      {"\xFF\xFE\n", false},
      {std::string(64 * 1024 + 1, ' ') + ping + "\n", false},
      {ping + "\r\n", true},
      {"  " + ping, true},  // the end of input ends the line too
      {ping + "\ntrailing bytes after the line are never read", true},
  };
  for (const Case& c : cases) {
    // Shortened so that the oversize case does not fill the log.
    SCOPED_TRACE(c.bytes.substr(0, 40));
    const auto answer = round_trip(socket_path_, c.bytes);
    // The connection itself must succeed; only then does an empty answer mean that the server
    // dropped the request.
    ASSERT_TRUE(answer.has_value());
    if (c.answered) {
      EXPECT_EQ(answer->rfind(R"({"ok":true,"error":null,"title":"Stub.krvault",)", 0), 0u)
          << *answer;
    } else {
      EXPECT_EQ(*answer, "");
    }
  }
  // Equals the number of cases marked as answered, so the dropped lines never got to the handler.
  EXPECT_EQ(handler->served.load(), 3);
  // Readable text with a bad request does get an answer, unlike the lines above, but it is refused
  // before the handler. The caller fields are missing too; the unknown action is met first.
  const auto malformed = round_trip(socket_path_, R"({"action":{"type":"Ping"}})"
                                                  "\n");
  ASSERT_TRUE(malformed.has_value());
  EXPECT_EQ(
      malformed->rfind(R"({"ok":false,"error":"Malformed IPC JSON: unknown variant `Ping`)", 0), 0u)
      << *malformed;
  EXPECT_EQ(handler->served.load(), 3);
}

TEST_F(BridgeServer, HandsTheEndpointToANewThreadAndReplacesStaleFiles) {
  // A socket file left by a crashed program: nothing answers on it, so it is replaced.
  {
    // Binding creates the file and closing the descriptor leaves it behind. Nobody listens on it,
    // so a connection is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = unix_address(socket_path_);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  const std::string ping = R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})"
                           "\n";
  auto first = std::make_unique<RunningBridge>(false, std::make_shared<TitleHandler>("First"));
  wait_until_listening();
  EXPECT_NE(round_trip(socket_path_, ping)->find("\"title\":\"First\""), std::string::npos);

  // Off and straight on again: the new thread binds once the old one has left.
  first->switch_off();
  // Built while the first thread may still hold the endpoint, so for a while two servers exist and
  // the second has to wait its turn.
  RunningBridge second(false, std::make_shared<TitleHandler>("Second"));
  // Joined before the next wait; otherwise the probe could still be answered by the first server
  // and prove nothing about the second.
  first->stop();
  first.reset();
  wait_until_listening();
  EXPECT_NE(round_trip(socket_path_, ping)->find("\"title\":\"Second\""), std::string::npos);
  second.stop();
  EXPECT_FALSE(fs::exists(socket_path_));
}

TEST_F(BridgeServer, BindsAgainWhenItsSocketFileIsRemoved) {
  RunningBridge bridge(false, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  // The running server keeps its old socket, but clients connect by path, so the next wait
  // succeeds only once a new file has been bound.
  fs::remove(socket_path_);
  wait_until_listening();
  // Also when the whole temp-folder location is cleaned away.
  bridge.stop();
  ::unsetenv("XDG_RUNTIME_DIR");
  // TMPDIR names root_, so the fallback folder lies inside the test's own tree. The variable was
  // removed only after the first server was joined, since changing the environment while another
  // thread reads it is a race.
  const fs::path folder = root_ / ("korvala-" + std::to_string(::getuid()));
  // wait_until_listening probes this member, so it has to follow the endpoint to its new place.
  socket_path_ = (folder / "korvala-ipc-bridge_tester").string();
  RunningBridge in_temp(false, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  fs::remove_all(folder);
  wait_until_listening();
  const auto answer =
      round_trip(socket_path_, R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})"
                               "\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rfind(R"({"ok":true)", 0), 0u);
}

TEST_F(BridgeServer, QueuesClientsThatArriveWhileOneIsServed) {
  RunningBridge bridge(false, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  const std::string ping = R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})"
                           "\n";
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    // The threads use the locals by reference, so they must all be joined before the test returns.
    // They only count, and the check is left to the main thread.
    clients.emplace_back([&] {
      const auto answer = round_trip(socket_path_, ping);
      if (answer && answer->starts_with("{\"ok\":true")) ++answered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 8);
}

TEST_F(BridgeServer, SilentClientIsDroppedAtItsDeadlineAndTheNextIsServed) {
  // Set before the server starts, so the first client already falls under it; 200 ms keeps the
  // test short.
  test_seams::set_cli_bridge_client_deadline(std::chrono::milliseconds(200));
  RunningBridge bridge(false, std::make_shared<TitleHandler>("Stub.krvault"));
  wait_until_listening();
  // The silent client connects first and sends nothing; the next one waits behind it in
  // the listen backlog, which the server takes in order.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(socket_path_);
  ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Returns only after the silent client in front has been dropped, so no sleep is needed here.
  const auto next =
      round_trip(socket_path_, R"({"action":{"type":"ping"},"callerName":"t","callerPid":1})"
                               "\n");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->rfind(R"({"ok":true,"error":null,"title":"Stub.krvault")", 0), 0u) << *next;
  char byte;
  // A result of 0 is an orderly close. An answer would give 1 and an error -1, so this checks both
  // that the server closed and that it sent nothing.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed without an answer";
  ::close(silent);
  test_seams::set_cli_bridge_client_deadline(std::chrono::milliseconds(0));
}

TEST_F(BridgeServer, UsesOnlyAPrivateFolderOfTheUser) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path folder = root_ / ("korvala-" + std::to_string(::getuid()));
  // Created 0700 when missing.
  auto path = cli_bridge_endpoint_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (folder / "korvala-ipc-bridge_tester").string());
  // Only the permission bits are compared; they must be exactly 0700, since the server made the
  // folder itself.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A runtime folder others can enter is not used; the temp-folder one is.
  fs::permissions(runtime_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  // Mode 0750 is already too open, although the group cannot write. The call does not fail but
  // moves on to the temp folder made above.
  path = cli_bridge_endpoint_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (folder / "korvala-ipc-bridge_tester").string());

  // A temp-folder location that is open to others or a link is refused.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  // The right to enter, given to others, is enough for a refusal. There is no further place to
  // fall back to, so this is an error, and the folder's mode is not repaired.
  EXPECT_FALSE(cli_bridge_endpoint_path().has_value());
  // Works because the folder is empty: only the path was asked for, and no server has bound a
  // socket in it.
  fs::remove(folder);
  fs::create_directory(root_ / "elsewhere");
  // The target is itself private, so the link is the only reason left for the refusal.
  fs::permissions(root_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(root_ / "elsewhere", folder);
  const auto linked = cli_bridge_endpoint_path();
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().find("is not a private folder of the current user"), std::string::npos);

  // A path longer than a socket address holds is a clear error.
  fs::remove(folder);
  ::setenv("USERNAME", std::string(120, 'u').c_str(), 1);
  // The file name alone is 12 + 120 = 132 bytes, more than the 108 that sun_path holds on Linux,
  // so the length of the folder does not matter.
  const auto long_path = cli_bridge_endpoint_path();
  ASSERT_FALSE(long_path.has_value());
  EXPECT_EQ(long_path.error().rfind("CLI bridge socket path is too long for a socket address: ", 0),
            0u);
}

TEST(BridgeEndpoint, SuffixComesFromUsernameThenUserThenDefault) {
  struct Case {
    const char* username;  // nullptr: unset
    const char* user;
    const char* suffix;
  };
  // Each character outside the accepted set becomes one underscore, however many bytes it takes:
  // the three-byte letter and the space in the second case give two. An empty USERNAME counts as
  // set and gives an empty suffix, while one that is not valid UTF-8 is passed over in favour of
  // USER.
  const Case cases[] = {
      {"B\xC3\xBCro \xC3\x96", "x", "B_ro__"},
      {"K\xE1\xBA\xBF to\xC3\xA1n", nullptr, "K__to_n"},
      {"", "dev", ""},
      {nullptr, "dev-1", "dev_1"},
      {"\xFF", "dev-1", "dev_1"},
      {nullptr, nullptr, "default"},
  };
  for (const Case& c : cases) {
    // Each case sets or removes both variables, so nothing carries over from the case before or
    // from the surrounding environment.
    c.username ? ::setenv("USERNAME", c.username, 1) : ::unsetenv("USERNAME");
    c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
    EXPECT_EQ(cli_bridge_user_suffix(), c.suffix);
  }
}

}  // namespace
}  // namespace korvala::platform
