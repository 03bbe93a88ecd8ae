// Crash safety with real processes: a child saves items in a loop and is killed with
// SIGKILL at random moments; every save it reported must survive, and nothing else may be
// damaged.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "korvala/vault/attachments.h"
#include "korvala/vault/item_store.h"
#include "vault_test_support.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child inherits the environment.
extern char** environ;

namespace korvala {
namespace {

constexpr std::string_view kPassword = "master-password-1";
// All rounds work on the same vault file, so it has to withstand thirty kills in a row, not one
// kill each on a new file.
constexpr int kKills = 30;

struct Child {
  pid_t pid = -1;
  // Read end of the pipe that receives the child's standard output; -1 while there is none.
  // Whoever receives the Child closes it and waits for the pid.
  int output = -1;
};

Child spawn_child(const std::vector<std::string>& arguments) {
  int pipe_fds[2];
  check(::pipe(pipe_fds) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added. The write end must become standard
  // output before the original descriptors are closed, or there would be nothing left to
  // duplicate.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> argv;
  // argv only points into this string and into the caller's arguments, so both must stay alive
  // until posix_spawn has returned.
  const std::string program = KORVALA_TOOL_vault_crash_child;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int rc = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's copy of the write end is closed right after this. While it stayed open, read_line
  // would wait forever once the child was dead instead of seeing the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  check(rc == 0, "posix_spawn");
  child.output = pipe_fds[0];
  return child;
}

// Reads whole lines; returns false at the end of the stream.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    // One read can bring several lines, or part of one. Lines already buffered are handed out
    // first, so the same buffer must be passed for every call on one child.
    const auto newline = buffer.find('\n');
    if (newline != std::string::npos) {
      line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      return true;
    }
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // An unfinished line left in the buffer is not returned, so a report cut off by the kill does
    // not count as an acknowledgement.
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

class CrashSafety : public testing::VaultTest {};

TEST_F(CrashSafety, AcknowledgedSavesSurviveSigkill) {
  // The seed appears in failure messages so that the same acknowledgement counts and delays can be
  // drawn again. The scheduling of the processes still varies.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);

  Uuid counter_id{};
  {
    // This engine goes away at the end of the block, before the first child opens the same file.
    auto engine = create(kPassword);
    ASSERT_TRUE(engine);
    auto counter = testing::make_item("counter", "counter-start");
    counter_id = save_vault_item(*engine, counter.summary, counter.secret)->id;
  }

  std::set<long> saved;     // "item-i" reported saved
  std::set<long> attached;  // its attachment reported added
  long counter_value = -1;  // last value the counter was reported to hold
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Each round has its own block of a thousand indexes, so titles do not repeat: round 2 starts
    // at 2000.
    const long first = round * 1000L;
    Child child = spawn_child({path_.string(), std::string(kPassword),
                               uuid_to_upper_text(counter_id), std::to_string(first)});
    const int wanted = std::uniform_int_distribution<int>(1, 6)(random);
    std::string buffer;
    std::string line;
    long last_started = first;
    // A report is a letter and an index. "N 2003" adds 2003 to the saved items and raises
    // last_started to 2003; "A 2003" does the same for its attachment, and "C 2003" records the
    // counter's value.
    auto take = [&](const std::string& report) {
      std::istringstream in(report);
      char kind = 0;
      long index = -1;
      in >> kind >> index;
      ASSERT_GE(index, first);
      last_started = std::max(last_started, index);
      if (kind == 'N') saved.insert(index);
      if (kind == 'A') attached.insert(index);
      if (kind == 'C') counter_value = index;
    };
    // Waits for one to six reports, so the kill lands at a different depth each round. The loop
    // also ends if the child closes its output early.
    for (int acks = 0; acks < wanted && read_line(child.output, buffer, line); ++acks) take(line);
    // Somewhere inside the next save, or between two.
    ::usleep(std::uniform_int_distribution<unsigned>(0, 4000)(random));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    // Once the child is reaped nothing more can be written, so the loop below drains what is left
    // in the pipe and then meets the end of the stream.
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // Lines written before the kill are acknowledgements too.
    while (read_line(child.output, buffer, line)) take(line);
    ::close(child.output);
    // A child that exited by itself was not interrupted, and the round would prove nothing about
    // crashes.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: status " << status;

    // A new engine has only the file to go by, in whatever state the kill left it.
    auto engine = new_vault_engine(path_);
    auto outcome = unlock_with_password(*engine, kPassword, std::nullopt);
    ASSERT_TRUE(outcome.has_value()) << vault_error_to_string(outcome.error());
    engine->with_state([](VaultEngineState& state) { EXPECT_TRUE(state.sentinel_found); });
    auto listed = list_summaries(*engine, true);
    ASSERT_TRUE(listed.has_value());
    std::map<long, VaultItemSummary> found;
    for (const auto& summary : *listed) {
      if (summary.id == counter_id) {
        // The counter's subtitle holds the last value saved. It is empty until the first such save
        // lands, which counts as -1.
        const long value = summary.subtitle.empty() ? -1 : std::stol(summary.subtitle);
        // The value may not fall behind a reported one, but may be one step ahead: with 2003 as
        // the last index reported, a save of 2004 can have landed before its line was written.
        EXPECT_GE(value, counter_value);
        EXPECT_LE(value, last_started + 1);
        auto secret = get_item_secret(*engine, counter_id);
        ASSERT_TRUE(secret.has_value());
        // The password must come from the same save as the subtitle. A new summary beside an old
        // secret would mean that half a save had landed.
        EXPECT_EQ(secret->password,
                  SecretText(value < 0 ? "counter-start" : "counter-" + std::to_string(value)));
        continue;
      }
      ASSERT_EQ(summary.title.rfind("item-", 0), 0u) << summary.title;
      found.emplace(std::stol(summary.title.substr(5)), summary);
    }
    // The set grows over the rounds, so every kill also puts the items of all earlier rounds to
    // the test.
    for (long index : saved) {
      SCOPED_TRACE(index);
      ASSERT_TRUE(found.contains(index)) << "an acknowledged save is missing";
      auto secret = get_item_secret(*engine, found[index].id);
      ASSERT_TRUE(secret.has_value());
      EXPECT_EQ(secret->password, SecretText("pw-" + std::to_string(index)));
    }
    for (long index : attached) {
      ASSERT_EQ(found[index].attachments.size(), 1u);
      auto content = read_attachment(*engine, found[index].id, found[index].attachments[0].id);
      ASSERT_TRUE(content.has_value());
      EXPECT_EQ(std::string(content->begin(), content->end()),
                "attachment of item-" + std::to_string(index));
    }
    // Only the save in flight may have landed without an acknowledgement; it is kept.
    for (const auto& [index, summary] : found) {
      if (!saved.contains(index)) {
        EXPECT_GE(index, last_started);
        EXPECT_LE(index, last_started + 1);
        // Once seen in the file, the item counts as saved and must survive the remaining kills as
        // well.
        saved.insert(index);
      }
    }
    lock_vault(*engine);
    // SQLite's check gives a single row "ok" for a sound file and other rows for each problem, so
    // only the other rows are counted.
    EXPECT_EQ(testing::RawVaultFile(path_).count(
                  "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok';"),
              0);
  }
}

}  // namespace
}  // namespace korvala
