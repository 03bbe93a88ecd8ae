// Text that korvi wipes when it is freed, grows or dies: request and answer lines,
// printed secrets, received environment values and SSH keys.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace korvi {

// Zero stores the compiler may not drop.
inline void wipe_memory(void* start, std::size_t length) noexcept {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(start);
  while (length--) *p++ = 0;
}

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_memory(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// The short-string buffer inside the object is wiped too, when the text dies or is
// assigned over.
class SecretString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SecretString() = default;
  SecretString(std::string_view text) : Base(text.data(), text.size()) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : Base(std::move(static_cast<Base&>(other))) {}
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe();
      Base::operator=(other);
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      Base::operator=(std::move(static_cast<Base&>(other)));
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  // Zeros every byte the text owns (length kept).
  void wipe() noexcept { wipe_memory(Base::data(), Base::capacity()); }
  std::string_view view() const noexcept { return {Base::data(), Base::size()}; }
  friend bool operator==(const SecretString& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const SecretString& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
    return a.view() == b.view();
  }
};

}  // namespace korvi
