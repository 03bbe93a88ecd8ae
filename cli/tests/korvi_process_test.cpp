// The real korvi binary as a child process against a fake bridge server thread: the
// request bytes it sends, what it prints and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test puts a one-shot server thread on a socket path, spawns korvi with a hand-built
// environment, waits for it to exit and then compares request, output and status. The fixture owns
// a temporary folder that holds the runtime folder, the captured output, the fake programs and
// their logs, so nothing depends on the user's own session. A server has to be listening before
// korvi starts, and it answers a single connection, so loops build a new one for each case. They
// also delete the socket file between cases, because bind fails on a path that still exists. The
// ssh tests go one step further and replace ssh and ssh-add with scripts found through PATH.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes the text and then sets exactly these permissions, whatever the umask is; the fake
// programs need the execute bit this way.
void write_file(const fs::path& path, const std::string& text, fs::perms perms) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
  // script still open for writing could not be executed on Linux.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A private folder for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. The folder it makes is open to its owner alone.
    std::string pattern = (fs::temp_directory_path() / "korvi-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // Removal errors are swallowed because the overload without an error code could throw out of a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Serves one connection on a Unix socket: records the request line and answers with
// the given text (or closes without one).
class FakeBridge {
 public:
  FakeBridge(const std::string& socket_path, std::optional<std::string> answer)
      : answer_(std::move(answer)) {
    // Close-on-exec keeps the spawned korvi from inheriting the listener. With an inherited copy
    // the socket would stay open in the child after this process closed its own.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte less than the array is copied, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << socket_path << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    // The thread starts last: serve() reads listener_ and stop_ without a lock and needs both to
    // be ready. Since listen has already succeeded here, korvi can connect as soon as the
    // constructor returns, even if the thread has not run yet.
    thread_ = std::thread([this] { serve(); });
  }
  // Covers a test that leaves before calling stop() itself; destroying a std::thread that is still
  // joinable would end the whole test program.
  ~FakeBridge() { stop(); }

  // The request line received, or none when nobody connected.
  std::optional<std::string> stop() {
    // After the first call the thread is no longer joinable, so a second call, such as the
    // destructor's, skips the closing and just returns the recorded request.
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      // The join comes before the descriptors are closed, so the thread never polls a closed one,
      // and before request_ is read, which makes that read free of a race.
      thread_.join();
      ::close(listener_);
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    return request_;
  }

 private:
  void serve() {
    // The second entry is the read end of the stop pipe; the byte written by stop() wakes the poll
    // when no client ever comes.
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // The listener is checked even when the stop byte has arrived too, so a client that connected
    // and left just before stop() is still noticed. The 20 second limit ends the thread if neither
    // event happens.
    if (::poll(fds, 2, 20000) <= 0 || !(fds[0].revents & POLLIN)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string line;
    char c;
    // Reading single bytes stops exactly at the line feed, without waiting for the client to close
    // its end.
    while (::read(client, &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    // Set for every accepted client, even one that sent nothing: an empty string means connected
    // but silent, and no value means that nobody connected. Tests that forbid a connection rely on
    // this difference.
    request_ = line;
    // The client may stop reading early; that must not raise SIGPIPE here.
    if (answer_) (void)!::send(client, answer_->data(), answer_->size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::optional<std::string> answer_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  // Written by the serving thread and read by the test after the join in stop().
  std::optional<std::string> request_;
};

struct KorviResult {
  // Stays -1 when the program could not be spawned, a value no finished process yields.
  int status = -1;
  pid_t pid = 0;
  std::string out;
  std::string err;
};

// Runs the korvi binary with exactly the given environment.
KorviResult run_korvi(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const fs::path& scratch,
                      const std::string& program = KORVI_BINARY) {
  // Output goes to files and not to pipes, so korvi cannot block on a full pipe while this process
  // sits in waitpid. Both files are truncated on each run, so one scratch folder serves many runs.
  const fs::path out = scratch / "stdout", err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps korvi and the commands it starts from waiting on the terminal of
  // whoever runs the tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pointers refer to the caller's strings, which outlive the spawn call; posix_spawn does not
  // modify them, hence the const_cast.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  KorviResult result;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  result.pid = pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A korvi that dies from a signal gets a number above any exit code. SIGPIPE would give 1013,
  // while korvi reporting a command killed by signal 9 exits normally with 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

// `fields` is empty or begins with a comma: `,"title":"x"` becomes `{"ok":true,"title":"x"}` and a
// line feed.
std::string null_answer_with(const std::string& fields) { return "{\"ok\":true" + fields + "}\n"; }

// Compared byte for byte with standard output. The three escaped bytes are the UTF-8 form of an em
// dash.
const std::string kBanner =
    "Korvala CLI (korvi) \xE2\x80\x94 Zero-Disk Secret Runtime & RAM SSH Connector\n"
    "\n"
    "Usage:\n"
    "  korvi status\n"
    "  korvi run --project <slug> [--env prod|staging|dev] -- <command args...>\n"
    "  korvi get <item-title-or-slug> [--totp]\n"
    "  korvi ssh <server-title-or-ip>\n";

class KorviProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.path() / "run";
    fs::create_directory(runtime_);
    // Set explicitly because create_directory is subject to the umask, and korvi checks that the
    // folder is the user's own.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    // The last part of the name is the user suffix korvi derives from USERNAME, so it must match
    // the value given in environment().
    socket_path_ = (runtime_ / "korvala-ipc-tester").string();
  }
  // This is all korvi sees, built anew on each call, so a test can change path_ between runs.
  // TMPDIR points into the test folder, which keeps the fallback socket search away from a real
  // desktop program.
  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "USERNAME=tester",
            "TMPDIR=" + home_.path().string(), "PATH=" + path_};
  }
  KorviResult korvi(const std::vector<std::string>& arguments) {
    return run_korvi(arguments, environment(), home_.path());
  }

  TempFolder home_;
  fs::path runtime_;
  std::string socket_path_;
  std::string path_ = "/usr/bin:/bin";
};

// One row per command line, covering option parsing, the request sent, the reading of the answer
// and the error texts.
TEST_F(KorviProcess, CommandLinesGiveRequestsOutputAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;  // none: the server closes without answering
    // The JSON expected as the value of `action`; the loop adds the caller name and process id
    // around it.
    const char* action;                 // nullptr: korvi must not connect
    std::string out;
    std::string err;
    int status;
  };
  // Some rows pin details that are easy to lose. `{"title":"x"}` has 13 characters, hence column
  // 13 for the missing field, and text after the first line feed is ignored. With `-p a -p b` the
  // last project wins, and a `-p` after `--` belongs to the command. A trailing `-e` without a
  // value becomes the command itself, so the shell reports it as not found with 127.
  const std::vector<Case> cases = {
      {{}, std::nullopt, nullptr, kBanner, "", 0},
      {{"help"}, std::nullopt, nullptr, kBanner, "", 0},
      {{"-h"}, std::nullopt, nullptr, kBanner, "", 0},
      {{"--help"}, std::nullopt, nullptr, kBanner, "", 0},
      {{"Status"}, std::nullopt, nullptr, kBanner, "Unknown command: Status\n", 1},
      {{"status"},
       null_answer_with(",\"title\":\"Personal.krvault\""),
       R"({"type":"ping"})",
       "Korvala IPC ready \xC2\xB7 Active vault: Personal.krvault\n",
       "",
       0},
      {{"ping"},
       null_answer_with(""),
       R"({"type":"ping"})",
       "Korvala IPC ready \xC2\xB7 Active vault: Unlocked\n",
       "",
       0},
      {{"status"},
       std::string("{\"ok\":false}\n"),
       R"({"type":"ping"})",
       "",
       "korvi error: Vault locked\n",
       1},
      {{"status"},
       std::string(
           R"({"ok":false,"error":"Korvala vault is currently locked. Unlock Korvala first."})") +
           "\n",
       R"({"type":"ping"})",
       "",
       "korvi error: Korvala vault is currently locked. Unlock Korvala first.\n",
       1},
      {{"status"},
       std::nullopt,
       R"({"type":"ping"})",
       "",
       "korvi error: Invalid IPC response: EOF while parsing a value at line 1 column 0\n",
       1},
      {{"status"},
       std::string("{\"title\":\"x\"}\n"),
       R"({"type":"ping"})",
       "",
       "korvi error: Invalid IPC response: missing field `ok` at line 1 column 13\n",
       1},
      {{"status"},
       std::string("{\"ok\":true}\xFF\n"),
       R"({"type":"ping"})",
       "",
       "korvi error: Named pipe read failed: stream did not contain valid UTF-8\n",
       1},
      {{"status"},
       std::string("{\"ok\":true}\n{garbage"),
       R"({"type":"ping"})",
       "Korvala IPC ready \xC2\xB7 Active vault: Unlocked\n",
       "",
       0},
      {{"get", "--totp", "github"},
       null_answer_with(",\"totpCode\":\"123456\""),
       R"({"type":"fetchSecret","query":"github","include_totp":true})",
       "123456\n",
       "",
       0},
      {{"get", "--totp"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi get <item-name-or-slug> [--totp]\n",
       1},
      {{"get"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi get <item-name-or-slug> [--totp]\n",
       1},
      {{"get", "-x", "github"},
       null_answer_with(",\"secretValue\":\"hunter2\""),
       R"({"type":"fetchSecret","query":"github","include_totp":false})",
       "hunter2\n",
       "",
       0},
      {{"get", "--TOTP", "github"},
       null_answer_with(",\"secretValue\":\"pw\""),
       R"({"type":"fetchSecret","query":"github","include_totp":false})",
       "pw\n",
       "",
       0},
      {{"get", "github"},
       null_answer_with(""),
       R"({"type":"fetchSecret","query":"github","include_totp":false})",
       "",
       "",
       0},
      {{"get", "github", "--totp"},
       null_answer_with(",\"totpCode\":\"\""),
       R"({"type":"fetchSecret","query":"github","include_totp":true})",
       "",
       "korvi error: Item 'github' has no 2FA TOTP configured.\n",
       1},
      {{"get", "nothing"},
       std::string("{\"ok\":false}\n"),
       R"({"type":"fetchSecret","query":"nothing","include_totp":false})",
       "",
       "korvi error: Access denied\n",
       1},
      {{"run", "--env", "prod", "--", "x"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi run --project <project-slug> [--env prod|staging|dev] -- "
       "<command args...>\n",
       1},
      {{"run", "-p", "", "x"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi run --project <project-slug> [--env prod|staging|dev] -- "
       "<command args...>\n",
       1},
      {{"run", "-p", "web"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Missing command to execute after '--'.\n",
       1},
      {{"run", "-p", "web", "--"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Missing command to execute after '--'.\n",
       1},
      {{"run", "-p", "web", "echo", "hi"},
       null_answer_with(""),
       R"({"type":"fetchEnv","project_slug":"web","environment":null})",
       "hi\n",
       "",
       0},
      {{"run", "-p", "a", "-p", "b", "-e", "prod", "--", "echo", "-p", "x"},
       null_answer_with(""),
       R"({"type":"fetchEnv","project_slug":"b","environment":"prod"})",
       "-p x\n",
       "",
       0},
      {{"run", "-p", "web", "-e"},
       null_answer_with(""),
       R"({"type":"fetchEnv","project_slug":"web","environment":null})",
       "",
       "korvi-run: 1: exec: -e: not found\n",
       127},
      {{"run", "-p", "web", "--", "true"},
       std::string("{\"ok\":false}\n"),
       R"({"type":"fetchEnv","project_slug":"web","environment":null})",
       "",
       "korvi error: Environment injection denied.\n",
       1},
      {{"ssh"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi ssh <server-name-or-ip>\n",
       1},
      {{"ssh", "-v"},
       std::nullopt,
       nullptr,
       "",
       "korvi error: Usage: korvi ssh <server-name-or-ip>\n",
       1},
      {{"ssh", "db"},
       std::string("{\"ok\":false}\n"),
       R"({"type":"fetchSsh","query":"db"})",
       "",
       "korvi error: SSH lookup denied\n",
       1},
      {{"ssh", "db"},
       null_answer_with(",\"sshHost\":\"\""),
       R"({"type":"fetchSsh","query":"db"})",
       "",
       "korvi error: SSH item has no host.\n",
       1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    FakeBridge bridge(socket_path_, c.answer);
    const KorviResult result = korvi(c.args);
    // Stopping before the checks makes the request final, and for rows that must not connect it
    // wakes the waiting thread at once.
    const auto request = bridge.stop();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    if (c.action == nullptr) {
      EXPECT_FALSE(request.has_value());
    } else {
      // `ping` is another word for `status` and korvi names itself `korvi status` for both.
      // Reading the first argument is valid here because the row without arguments expects no
      // connection.
      const std::string word = c.args[0] == "ping" ? "status" : c.args[0];
      // The whole line is compared, so key order, spacing and the final line feed count:
      // `{"action":{"type":"ping"},"callerName":"korvi status","callerPid":N}`, where N is the id
      // posix_spawn returned. A request that never came compares unequal to any string.
      EXPECT_EQ(request, std::string(R"({"action":)") + c.action + R"(,"callerName":"korvi )" +
                             word + R"(","callerPid":)" + std::to_string(result.pid) + "}\n");
    }
    fs::remove(socket_path_);
  }
}

TEST_F(KorviProcess, RunPassesReceivedVariablesAndTheChildStatus) {
  setenv("KORVI_TEST_UNUSED", "1", 1);
  const std::string answer =
      R"({"ok":true,"envVars":{"API_KEY":"s3cr\u00e9t","Path":"lower","=bad":"x","EMPTY":"","NUL\u0000":"x","V":"a\u0000b"}})"
      "\n";
  struct Case {
    std::vector<std::string> command;
    std::string out;
    int status;
  };
  // `${EMPTY-unset}` prints nothing because EMPTY is set to an empty text, while V was left out
  // and prints `unset`. The closing `test -n` makes status 0 depend on PATH still being there. A
  // child killed by signal 9 gives 137, and the printf row shows that blanks, `$HOME` and quotes
  // reach the command unexpanded.
  const std::vector<Case> cases = {
      // A received "Path" is another variable than PATH on Linux: both stay.
      {{"sh", "-c",
        "printf '%s|%s|%s|%s\\n' \"$API_KEY\" \"$Path\" \"${EMPTY-unset}\" \"${V-unset}\"; "
        "test -n \"$PATH\""},
       "s3cr\xC3\xA9t|lower||unset\n",
       0},
      {{"sh", "-c", "exit 7"}, "", 7},
      {{"sh", "-c", "kill -9 $$"}, "", 128 + 9},
      {{"printf", "[%s]", "a b", "$HOME", "'q'"}, "[a b][$HOME]['q']", 0},
  };
  for (const Case& c : cases) {
    FakeBridge bridge(socket_path_, answer);
    std::vector<std::string> args = {"run", "--project", "web", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const KorviResult result = korvi(args);
    bridge.stop();
    // korvi's error text is attached to a failure, since it usually tells why the output is
    // missing.
    EXPECT_EQ(result.out, c.out) << result.err;
    EXPECT_EQ(result.status, c.status) << result.err;
    fs::remove(socket_path_);
  }
}

TEST_F(KorviProcess, RunSearchesAReceivedPath) {
  const fs::path bin = home_.path() / "bin";
  fs::create_directory(bin);
  // This folder is not on the PATH korvi itself is started with, so the script can be found only
  // through the PATH in the answer.
  write_file(bin / "only-here", "#!/bin/sh\necho found\n", fs::perms::owner_all);
  FakeBridge bridge(socket_path_, R"({"ok":true,"envVars":{"PATH":")" + bin.string() +
                                      R"(:/usr/bin:/bin"}})"
                                      "\n");
  const KorviResult result = korvi({"run", "-p", "web", "only-here"});
  bridge.stop();
  EXPECT_EQ(result.out, "found\n") << result.err;
  EXPECT_EQ(result.status, 0);
}

// Puts fake ssh and ssh-add scripts in front of the system folders on PATH. Each leaves log files
// in the test folder, which show whether it ran and with what.
class KorviSsh : public KorviProcess {
 protected:
  void SetUp() override {
    // The base step has to run too: it creates the runtime folder and sets the socket path.
    KorviProcess::SetUp();
    bin_ = home_.path() / "bin";
    fs::create_directory(bin_);
    const std::string log = (home_.path() / "log").string();
    // The fakes record their arguments and input; the real ones are never reached.
    write_file(bin_ / "ssh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + log + ".ssh\nexit 5\n",
               fs::perms::owner_all);
    // Besides its arguments this fake copies its whole standard input to a file, so the key text
    // can be compared exactly.
    write_file(bin_ / "ssh-add",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + log + ".ssh-add-args\ncat > " + log +
                   ".ssh-add-input\n",
               fs::perms::owner_all);
    path_ = bin_.string() + ":/usr/bin:/bin";
  }
  // A missing log reads as an empty string, so use logged() to tell a program that never ran from
  // one that wrote nothing.
  std::string log(const char* which) {
    return read_file(home_.path() / (std::string("log.") + which));
  }
  bool logged(const char* which) {
    return fs::exists(home_.path() / (std::string("log.") + which));
  }
  // Needed between cases, or a log from the previous case would pass for a run in this one.
  // Removing a file that does not exist is not an error here.
  void clear_logs() {
    for (const char* which : {"ssh", "ssh-add-args", "ssh-add-input"})
      fs::remove(home_.path() / (std::string("log.") + which));
  }

  fs::path bin_;
};

TEST_F(KorviSsh, BuildsTheSshCommandAndHandsTheKeyToTheAgent) {
  struct Case {
    std::string fields;
    std::string ssh_args;   // one per line; empty: ssh must not start
    std::string key_input;  // empty: ssh-add must not start
    std::string err;
    // 5 is the exit code of the fake ssh, so it proves both that ssh ran and that korvi passed its
    // status on; 1 is korvi's own refusal.
    int status;
  };
  // Ports 22, 0 and -1 add no option, while 2222 adds `-p 2222`. A key has its CRLF line ends
  // turned into LF and gains a final line feed if it lacks one; a key of white space alone is not
  // handed over. The refused jump host comes with a key, yet ssh-add must not start, so refusal
  // precedes the agent. `h$(id)` is refused with a jump host and accepted without one. Those rows
  // use the `j` delimiter because their text contains `)"`.
  const std::vector<Case> cases = {
      {R"("sshHost":"10.0.0.5","sshPort":22,"sshUser":"root","sshJumpHost":"","sshPrivateKeyPem":"")",
       "--\nroot@10.0.0.5\n", "", "", 5},
      {R"("sshHost":"h","sshPort":0,"sshUser":"","sshJumpHost":"")", "--\nh\n", "", "", 5},
      {R"("sshHost":"h","sshPort":-1)", "--\nh\n", "", "", 5},
      {R"("sshHost":"h","sshPort":2222,"sshUser":"CORP\\alice","sshJumpHost":"ops@bastion:2200","sshPrivateKeyPem":"-----BEGIN-----\r\nAAA\r\n-----END-----")",
       "-J\nops@bastion:2200\n-p\n2222\n--\nCORP\\alice@h\n",
       "-----BEGIN-----\nAAA\n-----END-----\n", "", 5},
      {R"("sshHost":"fe80::1%eth0","sshJumpHost":"[2001:db8::1]:22,jump2","sshPrivateKeyPem":"K\n")",
       "-J\n[2001:db8::1]:22,jump2\n--\nfe80::1%eth0\n", "K\n", "", 5},
      {R"("sshHost":"h","sshPrivateKeyPem":" \r\n\t ")", "--\nh\n", "", "", 5},
      {R"("sshHost":"-oProxyCommand=x")", "", "",
       "korvi error: Refusing an SSH host that begins with '-'.\n", 1},
      {R"("sshHost":"h","sshUser":"-l")", "", "",
       "korvi error: Refusing an SSH user that begins with '-'.\n", 1},
      {R"("sshHost":"h","sshJumpHost":"-oFoo")", "", "",
       "korvi error: Refusing an SSH jump host that begins with '-'.\n", 1},
      {R"("sshHost":"h","sshJumpHost":"j;touch x","sshPrivateKeyPem":"K")", "", "",
       "korvi error: Refusing an SSH jump host with white space, control characters or any of ' "
       "\" ` $ ; & | < > ( ) \\.\n",
       1},
      {R"j("sshHost":"h$(id)","sshJumpHost":"j")j", "", "",
       "korvi error: Refusing an SSH host with white space, control characters or any of ' \" ` $ "
       "; & | < > ( ) \\ (it passes through a shell with a jump host).\n",
       1},
      {R"j("sshHost":"h$(id)")j", "--\nh$(id)\n", "", "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    clear_logs();
    FakeBridge bridge(socket_path_, "{\"ok\":true," + c.fields + "}\n");
    const KorviResult result = korvi({"ssh", "db"});
    bridge.stop();
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // Checked in both directions: a refused case must leave no log at all, not merely a different
    // one.
    EXPECT_EQ(logged("ssh"), !c.ssh_args.empty());
    if (!c.ssh_args.empty()) {
      EXPECT_EQ(log("ssh"), c.ssh_args);
    }
    EXPECT_EQ(logged("ssh-add-args"), !c.key_input.empty());
    if (!c.key_input.empty()) {
      // The agent is told to keep the key for 30 seconds, and `-` makes ssh-add read it from
      // standard input, so the key never appears among the arguments.
      EXPECT_EQ(log("ssh-add-args"), "-t\n30\n-\n");
      EXPECT_EQ(log("ssh-add-input"), c.key_input);
    }
    fs::remove(socket_path_);
  }
}

// The refusal table the desktop's one-click SSH reads as well.
TEST_F(KorviSsh, RefusalTableSharedWithTheDesktop) {
  std::ifstream table(KORVI_SSH_REFUSALS_TABLE);
  ASSERT_TRUE(table.good());
  // Makes a JSON string by escaping quotes and backslashes: `CORP\alice` becomes `"CORP\\alice"`.
  // Control characters are not escaped, so table fields must not contain any.
  const auto json = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  };
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    // getline yields no field after a trailing tab, so a row ending in empty columns comes out
    // short. Padding to four makes the indexing below valid: host, user, jump host and expected
    // refusal.
    fields.resize(4);
    SCOPED_TRACE(line);
    ++rows;
    clear_logs();
    FakeBridge bridge(socket_path_, "{\"ok\":true,\"sshHost\":" + json(fields[0]) +
                                        ",\"sshUser\":" + json(fields[1]) +
                                        ",\"sshJumpHost\":" + json(fields[2]) + "}\n");
    const KorviResult result = korvi({"ssh", "db"});
    bridge.stop();
    // An empty fourth column means the row must be accepted and ssh must start.
    if (fields[3].empty()) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 5);
      EXPECT_TRUE(logged("ssh"));
    } else {
      EXPECT_EQ(result.err, "korvi error: " + fields[3] + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_FALSE(logged("ssh"));
    }
    fs::remove(socket_path_);
  }
  // Without a lower bound, a table that lost its rows would pass with nothing tested.
  EXPECT_GE(rows, 9);
}

TEST_F(KorviSsh, OpensTheSessionWhenTheAgentIsMissingOrExitsEarly) {
  // At 200000 bytes the key is larger than the default pipe buffer on Linux, so korvi cannot
  // finish writing before the child exits and has to meet the closed pipe.
  const std::string answer =
      R"({"ok":true,"sshHost":"h","sshPrivateKeyPem":")" + std::string(200000, 'A') + "\"}\n";
  // An ssh-add that exits before reading (no agent): korvi must survive the closed pipe.
  write_file(bin_ / "ssh-add", "#!/bin/sh\nexit 2\n", fs::perms::owner_all);
  {
    FakeBridge bridge(socket_path_, answer);
    const KorviResult result = korvi({"ssh", "db"});
    bridge.stop();
    // Failing to load the key does not stop the session: the status is still that of the fake ssh.
    EXPECT_EQ(result.status, 5) << result.err;
    EXPECT_EQ(log("ssh"), "--\nh\n");
    fs::remove(socket_path_);
  }
  fs::remove(bin_ / "ssh-add");
  // Clears the ssh log of the first half, so the log read below must come from the second run.
  clear_logs();
  {
    // The system folders are dropped as well, or a real ssh-add could be found. The fake ssh still
    // works, since it names its shell by full path and uses just the shell's own printf.
    path_ = bin_.string();  // no ssh-add anywhere on PATH
    FakeBridge bridge(socket_path_, answer);
    const KorviResult result = korvi({"ssh", "db"});
    bridge.stop();
    EXPECT_EQ(result.status, 5) << result.err;
    EXPECT_EQ(log("ssh"), "--\nh\n");
  }
}

TEST_F(KorviSsh, ReportsAMissingSsh) {
  fs::remove(bin_ / "ssh");
  // With this single, now ssh-less folder on PATH, an ssh installed on the machine cannot be
  // picked up.
  path_ = bin_.string();
  FakeBridge bridge(socket_path_, "{\"ok\":true,\"sshHost\":\"h\"}\n");
  const KorviResult result = korvi({"ssh", "db"});
  bridge.stop();
  EXPECT_EQ(result.err,
            "korvi error: Failed to invoke ssh: No such file or directory (os error 2)\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(KorviProcess, FindsTheEndpointOrExplainsWhyNot) {
  const std::string uid = std::to_string(::getuid());
  // The fallback folder korvi looks for under TMPDIR carries the numeric user id in its name.
  const fs::path temp_folder = home_.path() / ("korvala-" + uid);
  const std::string temp_socket = (temp_folder / "korvala-ipc-tester").string();
  // Begins with the bracket that closes the system error text in each expected message.
  const std::string advice =
      "). Open Korvala and enable the korvi CLI bridge in Security Settings.\n";

  // Nothing listening anywhere: the runtime-folder path is named.
  KorviResult result = korvi({"status"});
  // Both candidate paths fail here, and the message names the first one.
  EXPECT_EQ(result.err, "korvi error: Could not connect to running Korvala app on " + socket_path_ +
                            " (No such file or directory (os error 2)" + advice);
  EXPECT_EQ(result.status, 1);

  // A shell without XDG_RUNTIME_DIR finds a program that listens in the temp folder.
  fs::create_directory(temp_folder);
  fs::permissions(temp_folder, fs::perms::owner_all, fs::perm_options::replace);
  {
    FakeBridge bridge(temp_socket, "{\"ok\":true}\n");
    // Calls run_korvi directly because the fixture's environment would add XDG_RUNTIME_DIR.
    result =
        run_korvi({"status"}, {"USERNAME=tester", "TMPDIR=" + home_.path().string()}, home_.path());
    EXPECT_TRUE(bridge.stop().has_value());
    EXPECT_EQ(result.status, 0) << result.err;
    fs::remove(temp_socket);
  }
  // ... and so does one whose runtime folder has no socket in it.
  {
    FakeBridge bridge(temp_socket, "{\"ok\":true}\n");
    result = korvi({"status"});
    // Only the temp-folder server is listening, so a recorded request proves that korvi moved on
    // to the second path.
    EXPECT_TRUE(bridge.stop().has_value());
    EXPECT_EQ(result.status, 0) << result.err;
    fs::remove(temp_socket);
  }
  // A temp folder that others can enter may be a squatter's: refused, nothing sent.
  fs::permissions(temp_folder,
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  {
    FakeBridge bridge(temp_socket, "{\"ok\":true}\n");
    result =
        run_korvi({"status"}, {"USERNAME=tester", "TMPDIR=" + home_.path().string()}, home_.path());
    // No value, not even an empty string, means korvi refused before connecting and not merely
    // before sending.
    EXPECT_FALSE(bridge.stop().has_value());
    EXPECT_EQ(result.err, "korvi error: Could not connect to running Korvala app on " +
                              temp_socket + " (Permission denied (os error 13)" + advice);
  }
  // A path longer than a socket address holds is named in the error.
  const std::string long_user(120, 'u');
  // The user name is all letters and so enters the path unchanged; its 120 characters alone exceed
  // the 108 bytes Linux has for a socket path.
  result = run_korvi({"status"}, {"XDG_RUNTIME_DIR=" + runtime_.string(), "USERNAME=" + long_user},
                     home_.path());
  EXPECT_EQ(result.err, "korvi error: Could not connect to running Korvala app on " +
                            runtime_.string() + "/korvala-ipc-" + long_user +
                            " (File name too long (os error 36)" + advice);
}

TEST_F(KorviProcess, ReportsAServerThatClosedBeforeReading) {
  // A listener that never accepts and is closed: the write or the read fails cleanly.
  FakeBridge bridge(socket_path_, std::nullopt);
  // Closes the listener but leaves the socket file in place. That is why the expected error is a
  // refused connection (111) and not a missing file (2).
  bridge.stop();
  const KorviResult result = korvi({"status"});
  EXPECT_EQ(result.status, 1);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the advice that follows unchecked.
  EXPECT_EQ(result.err.rfind("korvi error: Could not connect to running Korvala app on " +
                                 socket_path_ + " (Connection refused (os error 111))",
                             0),
            0u)
      << result.err;
}

TEST_F(KorviProcess, RefusesAnAnswerLineBeyondSixteenMebibytes) {
  // The filler alone is 16 MiB, so the JSON around it takes the line over the limit. The field
  // name is unknown to korvi, but the length error must come first.
  FakeBridge bridge(socket_path_,
                    "{\"ok\":true,\"x\":\"" + std::string(16 * 1024 * 1024, 'a') + "\"}\n");
  const KorviResult result = korvi({"status"});
  bridge.stop();
  EXPECT_EQ(result.err, "korvi error: Named pipe read failed: answer longer than 16 MiB\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(KorviProcess, RefusesArgumentsThatAreNotUtf8) {
  // No server is needed, because arguments are checked before any command runs. Counting starts
  // after the program name: `get` is argument 1 and the bad bytes are argument 2.
  const KorviResult result = korvi({"get", "\xFF\xFE"});
  EXPECT_EQ(result.err, "korvi error: argument 2 is not valid UTF-8 text\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
