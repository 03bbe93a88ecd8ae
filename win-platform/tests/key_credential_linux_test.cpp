// The Linux quick-unlock backend's own parts: the polkit gesture's command line and
// exit codes (against stand-in programs), the probes, and the shipped polkit action.
#include "../key_credential_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "env_guard.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace korvala::platform::linux_backend;

namespace {

// A file that cannot be opened reads as an empty string, so callers must check for that where it
// matters.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stand-in pkcheck that writes its arguments beside itself and ends as told.
fs::path fake_pkcheck(const fs::path& folder, const std::string& ending) {
  const fs::path program = folder / "pkcheck";
  // The stream is a temporary, closed at the end of this statement. That matters because Linux
  // refuses to execute a file still open for writing. The script writes one argument per line,
  // then runs the given ending.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                         << ending << "\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST(PolkitGesture, RunsOurActionForOurProcessAndMapsTheExitCode) {
  struct Case {
    const char* ending;
    GestureOutcome outcome;
  };
  // Only 0 approves and only 3 counts as dismissed. Every other code is a refusal, and so is death
  // by a signal, which yields no exit code at all.
  const Case cases[] = {
      {"exit 0", GestureOutcome::Approved},  {"exit 3", GestureOutcome::Dismissed},
      {"exit 1", GestureOutcome::Refused},   {"exit 2", GestureOutcome::Refused},
      {"exit 127", GestureOutcome::Refused}, {"kill -9 $$", GestureOutcome::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // A new folder for each case, so the args file read below can only come from this run.
    TempDir folder;
    PolkitGesture gesture{fake_pkcheck(folder.path(), c.ending)};
    auto outcome = run_polkit_gesture(gesture);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    // Compares the whole argument list, so an extra, missing or reordered argument fails. The
    // process id must be that of the calling process itself.
    EXPECT_EQ(read_text(folder.path() / "args"),
              "--action-id\napp.korvala.desktop.quick-unlock\n--process\n" +
                  std::to_string(::getpid()) + "\n--allow-user-interaction\n");
  }
}

TEST(PolkitGesture, MissingProgramIsACallFailureAndUnreachable) {
  TempDir folder;
  PolkitGesture gesture{folder.path() / "no-such-pkcheck"};
  auto outcome = run_polkit_gesture(gesture);
  // A program that cannot start is an error value, distinct from a Refused outcome, which means
  // that pkcheck ran.
  ASSERT_FALSE(outcome.has_value());
  // Checks only the start of the message; more text may follow.
  EXPECT_EQ(outcome.error().rfind("Failed to start pkcheck: No such file or directory", 0), 0u)
      << outcome.error();
  EXPECT_FALSE(polkit_reachable(gesture));
}

TEST(SecretServiceProbe, NoSessionBusMeansUnavailableWithoutStartingOne) {
  TempDir runtime;
  EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // With no bus address set, the usual place to look is a socket in this folder, and the folder is
  // empty.
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_FALSE(secret_service_reachable());
  // Still empty afterwards, so the probe left no bus socket or other file behind.
  EXPECT_TRUE(fs::is_empty(runtime.path()));
}

TEST(PolkitAction, ShippedPolicyAsksForTheUsersOwnPasswordEveryTime) {
  const std::string policy =
      read_text(fs::path(KORVALA_PLATFORM_SOURCE_DIR) / "polkit" / "app.korvala.desktop.policy");
  // Stops here if the file was not found; otherwise the two absence checks at the end would pass
  // on an empty string.
  ASSERT_FALSE(policy.empty());
  EXPECT_NE(policy.find("<action id=\"app.korvala.desktop.quick-unlock\">"), std::string::npos);
  for (const char* kind : {"allow_any", "allow_inactive", "allow_active"}) {
    SCOPED_TRACE(kind);
    // Builds for example <allow_any>auth_self</allow_any>, so each of the three session kinds must
    // ask for the password.
    const std::string element = std::string("<") + kind + ">auth_self</" + kind + ">";
    EXPECT_NE(policy.find(element), std::string::npos);
  }
  // The keep variant would let polkit remember an approval for a while and skip the next prompt.
  EXPECT_EQ(policy.find("auth_self_keep"), std::string::npos);
  EXPECT_EQ(policy.find("<allow_active>yes"), std::string::npos);
}

}  // namespace
