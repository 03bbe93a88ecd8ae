// The one starter of programs: what every child starts with (fds, signals, session), the
// environment pairs, NUL refusal, stdin writing, captured output and the time limit.
#include "korvala/platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "env_guard.h"
#include "temp_dir.h"

namespace korvala::platform {
namespace {

ChildProgram shell(std::string script, std::vector<std::string> more = {}) {
  ChildProgram child;
  child.program = "/bin/sh";
  child.arguments = {"-c", std::move(script), "sh"};
  child.arguments.insert(child.arguments.end(), more.begin(), more.end());
  return child;
}

WaitedOutcome run_captured(const ChildProgram& child, std::optional<std::string_view> input = {}) {
  WaitedRun run;
  run.capture_output = true;
  run.input = input;
  auto outcome = run_and_wait(child, run);
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  return outcome ? std::move(outcome).value() : WaitedOutcome{};
}

// What /proc says of the child: the shell's signal masks, read with builtins before it
// forks anything (it blocks signals around its own children), the fds ls inherits (plus
// the one it reads the folder with) and the shell's session id.
constexpr const char* kSelfReport =
    "while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; "
    "done < /proc/$$/status; "
    "ls /proc/self/fd | tr '\\n' ' '; echo; "
    "cut -d' ' -f6 /proc/$$/stat";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool sigpipe_bit(const std::string& report, const std::string& field) {
  const auto at = report.find(field);
  if (at == std::string::npos) return true;
  const unsigned long long mask = std::stoull(report.substr(at + field.size()), nullptr, 16);
  return (mask >> (SIGPIPE - 1)) & 1;
}

class ChildProcess : public ::testing::Test {
 protected:
  // The parent's state a child must not inherit: an fd left open, SIGPIPE ignored and
  // SIGUSR1 blocked.
  void SetUp() override {
    stray_ = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  void TearDown() override {
    ::close(stray_);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  int stray_ = -1;
  struct sigaction old_pipe_ {};
  sigset_t old_mask_{};
};

TEST_F(ChildProcess, WaitedChildHasOnlyStandardFdsCleanSignalsAndOurSession) {
  const WaitedOutcome outcome = run_captured(shell(kSelfReport));
  EXPECT_NE(outcome.standard_output.find("\n0 1 2 3 \n"), std::string::npos)
      << outcome.standard_output;
  EXPECT_NE(outcome.standard_output.find("SigBlk: 0000000000000000"), std::string::npos)
      << outcome.standard_output;
  EXPECT_FALSE(sigpipe_bit(outcome.standard_output, "SigIgn: "));
  std::istringstream lines(outcome.standard_output);
  std::string line, session;
  while (std::getline(lines, line)) session = line;
  EXPECT_EQ(std::stol(session), static_cast<long>(::getsid(0)));
}

TEST_F(ChildProcess, DetachedChildRunsInItsOwnSessionWithNullStreamsAndIsReaped) {
  TempDir dir;
  const auto report = dir.path() / "report";
  const auto pid_file = dir.path() / "pid";
  ChildProgram child =
      shell(std::string("streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); { ") +
                kSelfReport +
                "; echo \"$streams\"; } > \"$1.tmp\"; echo $$ > \"$2\"; mv \"$1.tmp\" \"$1\"",
            {report.string(), pid_file.string()});
  ASSERT_TRUE(start_detached_program(child).has_value());
  for (int i = 0; i < 2000 && !std::filesystem::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string text = read_file(report);
  EXPECT_NE(text.find("\n0 1 2 3 \n"), std::string::npos) << text;
  EXPECT_FALSE(sigpipe_bit(text, "SigIgn: "));
  EXPECT_NE(text.find("SigBlk: 0000000000000000"), std::string::npos) << text;
  EXPECT_NE(text.find("/dev/null\n/dev/null\n/dev/null"), std::string::npos) << text;
  const long pid = std::stol(read_file(pid_file));
  EXPECT_NE(text.find("\n" + std::to_string(pid) + "\n"), std::string::npos)
      << "session id is its own pid: " << text;
  // The reaper thread collects it: no zombie stays behind.
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  for (int i = 0; i < 2000 && std::filesystem::exists(proc); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc));
}

TEST_F(ChildProcess, EnvironmentPairsReplaceByExactNameAndSkipBadNames) {
  EnvGuard env;
  env.set("KORVALA_T_KEEP", "kept");
  env.set("KORVALA_T_SWAP", "old");
  ChildProgram child = shell("env | grep '^KORVALA_T' | sort");
  child.environment.push_back({"KORVALA_T_SWAP", SecretText("new")});
  child.environment.push_back({"korvala_t_swap", SecretText("lower")});
  child.environment.push_back({"", SecretText("nameless")});
  child.environment.push_back({"KORVALA_T_A=B", SecretText("c")});
  child.environment.push_back({"KORVALA_T_EMPTY", SecretText("")});
  EXPECT_EQ(run_captured(child).standard_output,
            "KORVALA_T_EMPTY=\nKORVALA_T_KEEP=kept\nKORVALA_T_SWAP=new\n");
  EXPECT_EQ(run_captured(shell("env | grep -ic '^korvala_t_swap=lower'")).standard_output, "0\n");
}

TEST_F(ChildProcess, ArgvZeroIsTheGivenNameAndArgumentsArriveWhole) {
  ChildProgram child;
  child.program = "/bin/bash";
  child.argv0 = "launcher-name";
  child.arguments = {"-c", "tr '\\0' '|' < /proc/$$/cmdline", "x", "a b", "$(id)", ""};
  EXPECT_EQ(run_captured(child).standard_output,
            "launcher-name|-c|tr '\\0' '|' < "
            "/proc/$$/cmdline|x|a b|$(id)||");
}

TEST_F(ChildProcess, NulInAnyTextIsRefusedBeforeStarting) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  ChildProgram in_argument = shell("touch \"$1\"", {marker.string() + std::string("\0x", 2)});
  ChildProgram in_value = shell("touch \"$1\"", {marker.string()});
  in_value.environment.push_back({"V", SecretText(std::string_view("a\0b", 3))});
  for (const ChildProgram* child : {&in_argument, &in_value}) {
    EXPECT_EQ(start_detached_program(*child).error(), kNulInArgumentText);
    EXPECT_EQ(run_and_wait(*child, {}).error(), kNulInArgumentText);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ChildProcess, StartFailureIsTheSystemsMessage) {
  ChildProgram child;
  child.program = "/nonexistent/program";
  EXPECT_EQ(run_and_wait(child, {}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(start_detached_program(child).error(), "No such file or directory (os error 2)");
}

TEST_F(ChildProcess, InputIsWrittenAndOutputAndStatusComeBack) {
  const std::string big(300000, 'k');
  const WaitedOutcome outcome =
      run_captured(shell("wc -c; echo oops >&2; exit 7"), std::string_view(big));
  EXPECT_EQ(outcome.standard_output, "300000\n");
  EXPECT_EQ(outcome.standard_error, "oops\n");
  EXPECT_EQ(outcome.exit_status, 7);
  EXPECT_FALSE(outcome.timed_out);
  // Without input, stdin is /dev/null.
  EXPECT_EQ(run_captured(shell("wc -c")).standard_output, "0\n");
}

TEST_F(ChildProcess, ChildClosingStdinUnreadEndsTheWritingWithoutASignal) {
  // SIGPIPE at its default here, as in the program: a stray one would end this test.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  const std::string big(4 << 20, 'k');
  const WaitedOutcome outcome = run_captured(shell("exec 0<&-; exit 3"), std::string_view(big));
  EXPECT_EQ(outcome.exit_status, 3);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(ChildProcess, TimeLimitKillsAndReapsAHungChild) {
  WaitedRun run;
  run.time_limit = std::chrono::milliseconds(200);
  run.input = std::string_view("never read");
  auto outcome = run_and_wait(shell("exec sleep 60"), run);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_status, 128 + SIGKILL);
}

}  // namespace
}  // namespace korvala::platform
