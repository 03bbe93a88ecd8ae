// The one owner of an X display connection on Linux: an xcb connection per thread, its
// atoms and the per-request error checks that typing and the window queries share.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace korvala::platform::x11 {

// A reply (or an error) from xcb, freed with free().
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> adopt(T* reply) {
  return Reply<T>(reply, &std::free);
}

// An xcb connection to $DISPLAY. xcb rather than Xlib: Xlib's default error handler
// ends the process on the BadWindow of a window that closes mid-query.
class Display {
 public:
  // Nothing when there is no display to connect to.
  static std::unique_ptr<Display> open();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  xcb_connection_t* connection() const noexcept { return connection_; }
  xcb_window_t root() const noexcept { return root_; }
  bool broken() const noexcept;

  // 0 when the server does not know or cannot make the atom.
  xcb_atom_t atom(std::string_view name);

  // Waits until the server has handled every request sent so far; false when one of
  // them failed or the connection broke.
  bool sync();
  // Sends what is buffered without waiting; false when the connection broke or an error
  // of an earlier request has already come back.
  bool flush_and_check();

 private:
  Display(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

}  // namespace korvala::platform::x11
