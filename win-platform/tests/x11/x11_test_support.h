// Helpers of the X tests: the probe window as a child process, other programs run to
// their end, and waiting for what the window manager does in its own time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x11_test {

// Runs a program to its end; its exit status.
inline int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window manager and the X server answer in their own time, slowly on a loaded
// machine; a generous bound only keeps a broken run from hanging.
inline constexpr std::chrono::seconds kPatience{60};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The atom of a name on this connection; none when the server does not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

// Waits until the window manager has handled everything sent to it so far. Each keymap
// change costs it a re-read of the keymap and its key grabs, so after heavy remapping it
// lags by seconds; a frame-extents request queued behind those events is answered once
// it has caught up.
inline bool window_manager_caught_up() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  auto atom = [&](const char* name) { return intern_atom(connection, name); };
  const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    answered = reply && xcb_get_property_value_length(reply) == 16;
    std::free(reply);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_destroy_window(connection, window);
  xcb_disconnect(connection);
  return answered;
}

// True when the X input focus, where XTest keys go, is on this window.
inline bool has_input_focus(unsigned long window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  const bool focused = reply && reply->focus == window;
  std::free(reply);
  xcb_disconnect(connection);
  return focused;
}

// What a window manager has made of a window: whether one runs, whether it lists the
// window among its clients and whether it has given the window its ICCCM WM_STATE.
struct ManagedState {
  bool window_manager = false;
  bool listed = false;
  bool has_wm_state = false;
};

inline ManagedState managed_state(unsigned long window) {
  ManagedState state;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  auto atom = [&](const char* name) { return intern_atom(connection, name); };
  auto windows = [&](xcb_window_t of, xcb_atom_t name) {
    std::vector<xcb_window_t> values;
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, of, name, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  };
  const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
  const auto wm = windows(screen->root, check);
  state.window_manager = wm.size() == 1 && windows(wm[0], check) == wm;
  if (state.window_manager) {
    for (xcb_window_t listed : windows(screen->root, atom("_NET_CLIENT_LIST")))
      state.listed = state.listed || listed == window;
    const xcb_atom_t wm_state = atom("WM_STATE");
    auto* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                                                wm_state, wm_state, 0, 2),
                               nullptr);
    state.has_wm_state = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
  }
  xcb_disconnect(connection);
  return state;
}

// `x11_probe window ...`: its window id, and the text its keys decoded to so far.
class Probe {
 public:
  explicit Probe(std::vector<std::string> options = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> argv = {KORVALA_X11_PROBE, "window"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      throw std::runtime_error("cannot start the probe");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    const std::string first = line();
    if (first.rfind("window ", 0) != 0) throw std::runtime_error("probe said: " + first);
    window_ = std::stoul(first.substr(7));
    // A window destroyed before a lagging window manager takes it in can leave the
    // manager with a stale client under its id, and X hands that id to a later window,
    // which then never shows. So a probe ends only once it was taken in, and the next
    // one starts only once the manager has let the last one go.
    eventually([&] {
      const ManagedState state = managed_state(window_);
      return !state.window_manager || state.has_wm_state;
    });
  }
  ~Probe() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      released();
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }

  // Everything decoded up to now, in order.
  std::string received() {
    say("sync");
    for (;;) {
      const std::string next = line();
      if (next == "synced") return text_;
      if (next.rfind("key ", 0) == 0) {
        for (std::size_t i = 4; i + 1 < next.size(); i += 2) {
          text_.push_back(static_cast<char>(std::stoi(next.substr(i, 2), nullptr, 16)));
        }
      }
    }
  }
  void iconify() {
    say("iconify");
    while (line() != "done") {
    }
  }
  // Ends the probe and waits for it: its window is gone.
  void quit() {
    say("quit");
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    released();
  }

 private:
  void released() const {
    eventually([&] { return !managed_state(window_).listed; });
  }
  void say(const std::string& command) {
    const std::string text = command + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("probe gone");
    }
  }
  std::string line() {
    std::string out;
    for (;;) {
      pollfd fd{from_, POLLIN, 0};
      const int waited = poll(&fd, 1, static_cast<int>(kPatience.count() * 1000));
      if (waited < 0 && errno == EINTR) continue;
      if (waited <= 0) throw std::runtime_error("probe silent");
      char c = 0;
      if (read(from_, &c, 1) != 1) throw std::runtime_error("probe ended");
      if (c == '\n') return out;
      out.push_back(c);
    }
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  unsigned long window_ = 0;
  std::string text_;
};

}  // namespace x11_test
