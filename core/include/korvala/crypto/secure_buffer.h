// Plaintext buffers that wipe every block they give back, so a buffer that grows
// or dies never leaves an unwiped copy of a secret on the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace korvala {

// Stores zeros through volatile writes the compiler may not remove.
void wipe_bytes(void* start, std::size_t length) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes of a decrypted record, a key before it is locked, a padded plaintext.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// UTF-8 text that may be secret. Always heap-held (no short-string buffer inside
// the object, where no allocator could wipe it) and wiped when freed or grown.
class SecretText {
 public:
  SecretText() = default;
  SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}
  SecretText(const char* text) : SecretText(std::string_view(text)) {}

  std::string_view view() const noexcept {
    return std::string_view(bytes_.data(), bytes_.size());
  }
  const char* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  void clear() noexcept { bytes_.clear(); }
  void reserve(std::size_t n) { bytes_.reserve(n); }
  void append(std::string_view more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void push_back(char c) { bytes_.push_back(c); }

  friend bool operator==(const SecretText& a, const SecretText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretText& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  // A literal would otherwise convert to both of the forms above.
  friend bool operator==(const SecretText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  std::vector<char, WipingAllocator<char>> bytes_;
};

}  // namespace korvala
