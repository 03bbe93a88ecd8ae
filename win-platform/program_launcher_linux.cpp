// Program start by posix_spawn: an argument vector, never a command line, so no text of
// an argument is read by a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "korvala/common/atomic_file.h"
#include "korvala/platform/program_launcher.h"

extern char** environ;

namespace korvala::platform {

namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

Expected<void, std::string> start_detached_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments) {
  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.get() || !attributes.get()) return unexpected(os_error_text(ENOMEM));
  // The child must not write into our terminal nor read from it.
  for (int fd : {0, 1, 2}) {
    const int mode = fd == 0 ? O_RDONLY : O_WRONLY;
    if (const int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", mode, 0);
        rc != 0) {
      return unexpected(os_error_text(rc));
    }
  }
  // Signals blocked on the calling thread stay unblocked in the child.
  sigset_t empty;
  sigemptyset(&empty);
  (void)::posix_spawnattr_setsigmask(attributes.get(), &empty);
  (void)::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int rc =
      ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return unexpected(os_error_text(rc));
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a waiter the ended child stays a zombie until this program ends; the
    // start itself has succeeded.
  }
  return {};
}

}  // namespace korvala::platform
