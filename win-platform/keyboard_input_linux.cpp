// Typing on X11: XTest key events for the keys of the current layout, and spare keycodes
// remapped for the characters it lacks, read back by each client through its keymap.
#include <xcb/xcb.h>
// xkb.h names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "korvala/platform/keyboard_input.h"
#include "x11_display.h"

namespace korvala::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A spare keycode that typing has mapped to one character, and when it was last pressed.
struct SpareKey {
  xcb_keycode_t keycode = 0;
  xcb_keysym_t keysym = 0;
  Clock::time_point last_used;
};

struct SpareKeys {
  std::mutex mutex;
  std::vector<SpareKey> owned;
  std::function<Clock::time_point()> clock;
  SpareKeyRestoreScheduler scheduler;
};

SpareKeys& spare_keys() {
  static SpareKeys keys;
  return keys;
}

Clock::time_point now(SpareKeys& keys) { return keys.clock ? keys.clock() : Clock::now(); }

// The restore may come a little early on a coarse timer; a key this idle is settled.
constexpr auto kRestoreIdle = kSpareKeyRestoreDelay * 9 / 10;

void schedule_restore() {
  SpareKeyRestoreScheduler scheduler;
  {
    std::lock_guard guard(spare_keys().mutex);
    scheduler = spare_keys().scheduler;
  }
  if (scheduler) {
    scheduler(kSpareKeyRestoreDelay, [] { restore_spare_keys(); });
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app && app->thread() == QThread::currentThread()) {
    QTimer::singleShot(kSpareKeyRestoreDelay, app, [] { restore_spare_keys(); });
  }
}

struct KeyboardMapping {
  xcb_keycode_t first = 0;
  std::uint8_t per_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;

  std::span<const xcb_keysym_t> of(xcb_keycode_t keycode) const {
    const std::size_t at = static_cast<std::size_t>(keycode - first) * per_keycode;
    if (keycode < first || at + per_keycode > keysyms.size()) return {};
    return std::span<const xcb_keysym_t>(keysyms.data() + at, per_keycode);
  }
  bool empty_key(xcb_keycode_t keycode) const {
    auto syms = of(keycode);
    return !syms.empty() &&
           std::all_of(syms.begin(), syms.end(), [](xcb_keysym_t s) { return s == 0; });
  }
  // Only the first level is compared: the server reads back fewer levels than were
  // written, and may give a letter its capital on the Shift level.
  bool holds(xcb_keycode_t keycode, xcb_keysym_t keysym) const {
    auto syms = of(keycode);
    return !syms.empty() && syms[0] == keysym;
  }
};

std::optional<KeyboardMapping> read_mapping(x11::Display& display) {
  const xcb_setup_t* setup = xcb_get_setup(display.connection());
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = x11::adopt(xcb_get_keyboard_mapping_reply(
      display.connection(),
      xcb_get_keyboard_mapping(display.connection(), setup->min_keycode,
                               static_cast<std::uint8_t>(count)),
      nullptr));
  if (!reply || reply->keysyms_per_keycode == 0) return std::nullopt;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  return KeyboardMapping{setup->min_keycode, reply->keysyms_per_keycode,
                         std::vector<xcb_keysym_t>(syms, syms + length)};
}

void map_keycode(x11::Display& display, const KeyboardMapping& mapping, xcb_keycode_t keycode,
                 xcb_keysym_t keysym) {
  // Every level and group the same, so neither Shift nor the active group changes it.
  const std::vector<xcb_keysym_t> syms(mapping.per_keycode, keysym);
  xcb_change_keyboard_mapping(display.connection(), 1, keycode, mapping.per_keycode, syms.data());
}

struct KeyChoice {
  xcb_keycode_t keycode = 0;
  bool shift = false;
};

struct Deleters {
  void operator()(xkb_context* p) const { xkb_context_unref(p); }
  void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
  void operator()(xkb_state* p) const { xkb_state_unref(p); }
};

// The X side of typing: one connection for one call, with Caps Lock cleared from the first
// key to the end (a locked Lock would turn "aB" into "Ab" in the target).
class X11KeySink final : public KeySink {
 public:
  static std::unique_ptr<X11KeySink> open() {
    auto display = x11::Display::open();
    if (!display) return nullptr;
    auto sink = std::unique_ptr<X11KeySink>(new X11KeySink(std::move(display)));
    if (!sink->start()) return nullptr;
    return sink;
  }

  ~X11KeySink() override {
    if (lock_cleared_) {
      set_lock(true);
      display_->sync();
    }
  }

  bool used_spare_keys() const noexcept { return used_spare_keys_; }

  // Waits until the server has handled every key, so the target has them all on return.
  bool finish() { return display_->sync(); }

  bool send_chunk(std::span<const char32_t> characters) override {
    std::vector<std::pair<KeyChoice, char32_t>> batch;
    std::vector<xcb_keycode_t> batch_spares;
    for (char32_t c : characters) {
      const xcb_keysym_t keysym = xkb_utf32_to_keysym(c);
      if (keysym == XKB_KEY_NoSymbol) return false;
      if (auto it = layout_.find(keysym); it != layout_.end()) {
        batch.push_back({it->second, c});
        continue;
      }
      auto spare = spare_for(keysym, batch_spares);
      if (!spare) {
        // Every spare keycode is taken: type what is ready, then wait for the longest
        // idle one to settle before it gets another character.
        if (!send_batch(batch, batch_spares)) return false;
        batch.clear();
        batch_spares.clear();
        spare = spare_for(keysym, batch_spares);
        if (!spare) spare = wait_and_reuse(keysym);
        if (!spare) return false;
      }
      batch_spares.push_back(*spare);
      batch.push_back({KeyChoice{*spare, false}, c});
    }
    return send_batch(batch, batch_spares);
  }

  bool press_keysym(std::uint32_t keysym) override {
    auto it = layout_.find(keysym);
    if (it == layout_.end()) return false;
    tap(it->second);
    return display_->sync();
  }

  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  explicit X11KeySink(std::unique_ptr<x11::Display> display) : display_(std::move(display)) {}

  bool start() {
    xcb_connection_t* connection = display_->connection();
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) return false;
    if (!xkb_x11_setup_xkb_extension(
            connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      return false;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (device < 0 || !context_) return false;
    keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), connection, device,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap_) return false;
    std::unique_ptr<xkb_state, Deleters> current(
        xkb_x11_state_new_from_device(keymap_.get(), connection, device));
    if (!current) return false;
    const xkb_mod_mask_t locked = xkb_state_serialize_mods(current.get(), XKB_STATE_MODS_LOCKED);
    const xkb_layout_index_t group =
        xkb_state_serialize_layout(current.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    lock_was_on_ = (locked & XCB_MOD_MASK_LOCK) != 0;
    auto mapping = read_mapping(*display_);
    if (!mapping) return false;
    mapping_ = std::move(*mapping);
    shift_keycode_ = find_shift_keycode();
    adopt_spare_keys();
    build_layout(locked & ~static_cast<xkb_mod_mask_t>(XCB_MOD_MASK_LOCK), group);
    return display_->sync();
  }

  xcb_keycode_t find_shift_keycode() {
    xcb_connection_t* connection = display_->connection();
    auto reply = x11::adopt(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    for (int i = 0; i < reply->keycodes_per_modifier; ++i) {
      if (keycodes[i] != 0) return keycodes[i];  // the Shift row comes first
    }
    return 0;
  }

  // Keeps the keycodes earlier typing mapped that still hold their character, and lists
  // the keycodes with no keysym at all as free.
  void adopt_spare_keys() {
    std::lock_guard guard(spare_keys().mutex);
    auto& owned = spare_keys().owned;
    std::erase_if(owned,
                  [&](const SpareKey& key) { return !mapping_.holds(key.keycode, key.keysym); });
    const xcb_setup_t* setup = xcb_get_setup(display_->connection());
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
      if (mapping_.empty_key(static_cast<xcb_keycode_t>(keycode)))
        free_.push_back(static_cast<xcb_keycode_t>(keycode));
    }
  }

  bool owned_keycode(xcb_keycode_t keycode) {
    const auto& owned = spare_keys().owned;
    return std::any_of(owned.begin(), owned.end(),
                       [&](const SpareKey& key) { return key.keycode == keycode; });
  }

  // The keysym each key gives with no modifier, then with Shift, in the current group
  // and with the other locked modifiers (NumLock) as they are, as the target decodes it.
  void build_layout(xkb_mod_mask_t locked, xkb_layout_index_t group) {
    std::unique_ptr<xkb_state, Deleters> state(xkb_state_new(keymap_.get()));
    if (!state) return;
    std::lock_guard guard(spare_keys().mutex);
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_.get());
    const xkb_keycode_t max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_.get()), 255);
    for (bool shift : {false, true}) {
      if (shift && shift_keycode_ == 0) break;
      xkb_state_update_mask(state.get(), shift ? XCB_MOD_MASK_SHIFT : 0, 0, locked, 0, 0, group);
      for (xkb_keycode_t keycode = min; keycode <= max; ++keycode) {
        if (owned_keycode(static_cast<xcb_keycode_t>(keycode))) continue;
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state.get(), keycode);
        if (keysym == XKB_KEY_NoSymbol) continue;
        layout_.emplace(keysym, KeyChoice{static_cast<xcb_keycode_t>(keycode), shift});
      }
    }
  }

  // A keycode for a character outside the layout, without waiting: one already holding
  // it, a free one, or one idle long enough that the target has read it.
  std::optional<xcb_keycode_t> spare_for(xcb_keysym_t keysym,
                                         const std::vector<xcb_keycode_t>& busy) {
    std::lock_guard guard(spare_keys().mutex);
    auto& owned = spare_keys().owned;
    for (const SpareKey& key : owned) {
      if (key.keysym == keysym) return key.keycode;
    }
    if (!free_.empty()) {
      const xcb_keycode_t keycode = free_.front();
      free_.erase(free_.begin());
      owned.push_back(SpareKey{keycode, keysym, now(spare_keys())});
      pending_maps_.push_back(owned.back());
      return keycode;
    }
    SpareKey* oldest = oldest_idle(busy);
    if (!oldest || now(spare_keys()) - oldest->last_used < kSpareKeyReusePause) return std::nullopt;
    return remap(*oldest, keysym);
  }

  std::optional<xcb_keycode_t> wait_and_reuse(xcb_keysym_t keysym) {
    Clock::time_point ready;
    {
      std::lock_guard guard(spare_keys().mutex);
      SpareKey* oldest = oldest_idle({});
      if (!oldest) return std::nullopt;  // the keymap has no spare keycode at all
      ready = oldest->last_used + kSpareKeyReusePause;
    }
    const auto wait = ready - now(spare_keys());
    if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    std::lock_guard guard(spare_keys().mutex);
    SpareKey* oldest = oldest_idle({});
    if (!oldest) return std::nullopt;
    return remap(*oldest, keysym);
  }

  SpareKey* oldest_idle(const std::vector<xcb_keycode_t>& busy) {
    SpareKey* oldest = nullptr;
    for (SpareKey& key : spare_keys().owned) {
      if (std::find(busy.begin(), busy.end(), key.keycode) != busy.end()) continue;
      if (!oldest || key.last_used < oldest->last_used) oldest = &key;
    }
    return oldest;
  }

  xcb_keycode_t remap(SpareKey& key, xcb_keysym_t keysym) {
    key.keysym = keysym;
    key.last_used = now(spare_keys());
    pending_maps_.push_back(key);
    return key.keycode;
  }

  void set_lock(bool on) {
    const std::uint8_t lock = on ? XCB_MOD_MASK_LOCK : 0;
    xcb_xkb_latch_lock_state(display_->connection(), XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                             lock, 0, 0, 0, 0, 0);
  }

  void fake(std::uint8_t type, xcb_keycode_t keycode) {
    xcb_test_fake_input(display_->connection(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  void tap(KeyChoice key) {
    if (key.shift) fake(XCB_KEY_PRESS, shift_keycode_);
    fake(XCB_KEY_PRESS, key.keycode);
    fake(XCB_KEY_RELEASE, key.keycode);
    if (key.shift) fake(XCB_KEY_RELEASE, shift_keycode_);
  }

  // Maps the batch's new spare keycodes before its keys, then types and waits for the
  // server, so every key has its mapping when the target reads it.
  bool send_batch(const std::vector<std::pair<KeyChoice, char32_t>>& batch,
                  const std::vector<xcb_keycode_t>& spares) {
    if (batch.empty()) return true;
    if (!pending_maps_.empty()) {
      // A client re-reads the whole state with the keymap; a state event after the
      // mapping keeps it from decoding this batch under the Lock it read then.
      if (lock_cleared_) set_lock(true);
      for (const SpareKey& key : pending_maps_)
        map_keycode(*display_, mapping_, key.keycode, key.keysym);
      used_spare_keys_ = true;
      pending_maps_.clear();
      if (lock_cleared_) set_lock(false);
    }
    if (lock_was_on_ && !lock_cleared_) {
      set_lock(false);
      lock_cleared_ = true;
    }
    for (const auto& [key, character] : batch) tap(key);
    // Flushed, not waited for: a refused request shows up among the queued errors here or
    // at the latest in the closing sync of finish().
    const bool sent = display_->flush_and_check();
    std::lock_guard guard(spare_keys().mutex);
    const auto at = now(spare_keys());
    for (SpareKey& key : spare_keys().owned) {
      if (std::find(spares.begin(), spares.end(), key.keycode) != spares.end()) key.last_used = at;
    }
    if (!spares.empty()) used_spare_keys_ = true;
    return sent;
  }

  std::unique_ptr<x11::Display> display_;
  std::unique_ptr<xkb_context, Deleters> context_;
  std::unique_ptr<xkb_keymap, Deleters> keymap_;
  KeyboardMapping mapping_;
  std::unordered_map<xcb_keysym_t, KeyChoice> layout_;
  std::vector<xcb_keycode_t> free_;
  std::vector<SpareKey> pending_maps_;
  xcb_keycode_t shift_keycode_ = 0;
  bool lock_was_on_ = false;
  bool lock_cleared_ = false;
  bool used_spare_keys_ = false;
};

}  // namespace

Expected<void, std::string> type_unicode_text(std::string_view text) {
  if (text.empty()) return {};
  auto sink = X11KeySink::open();
  if (!sink) return unexpected(std::string(kSendInputBlocked));
  auto result = type_unicode_text(text, *sink);
  if (result && !sink->finish()) result = unexpected(std::string(kSendInputBlocked));
  const bool schedule = sink->used_spare_keys();
  sink.reset();  // Caps Lock back before anything else runs
  if (schedule) schedule_restore();
  return result;
}

Expected<void, std::string> press_virtual_key(std::uint16_t virtual_key) {
  if (virtual_key != kVirtualKeyTab && virtual_key != kVirtualKeyReturn) {
    return unexpected(std::string(kVirtualKeyBlocked));
  }
  auto sink = X11KeySink::open();
  if (!sink) return unexpected(std::string(kVirtualKeyBlocked));
  return press_virtual_key(virtual_key, *sink);
}

void set_spare_key_restore_scheduler(SpareKeyRestoreScheduler scheduler) {
  std::lock_guard guard(spare_keys().mutex);
  spare_keys().scheduler = std::move(scheduler);
}

void restore_spare_keys() {
  SpareKeys& keys = spare_keys();
  std::lock_guard guard(keys.mutex);
  if (keys.owned.empty()) return;
  auto display = x11::Display::open();
  if (!display) return;
  auto mapping = read_mapping(*display);
  if (!mapping) return;
  const auto at = now(keys);
  std::erase_if(keys.owned, [&](const SpareKey& key) {
    if (at - key.last_used < kRestoreIdle) return false;
    if (mapping->holds(key.keycode, key.keysym)) map_keycode(*display, *mapping, key.keycode, 0);
    return true;
  });
  display->sync();
}

namespace test_seams {
void set_spare_key_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard guard(spare_keys().mutex);
  spare_keys().clock = std::move(clock);
}
}  // namespace test_seams

}  // namespace korvala::platform
