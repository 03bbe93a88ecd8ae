// URLs as browsers read them (the WHATWG URL Standard's parser and serialiser), and the
// application/x-www-form-urlencoded reader for their queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvala/crypto/secure_buffer.h"

namespace korvala {

// URLs can carry secrets (an otpauth URI holds a TOTP key, user info a password), so
// every buffer of a URL is wiped when it is freed or grows, and the in-object short
// buffer when the text dies.
class UrlText : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  UrlText() = default;
  UrlText(std::string_view text) : Base(text.data(), text.size()) {}
  UrlText(const UrlText&) = default;
  UrlText(UrlText&& other) noexcept : Base(std::move(static_cast<Base&>(other))) {}
  UrlText& operator=(const UrlText& other) {
    if (this != &other) {
      wipe_bytes(Base::data(), Base::capacity());
      Base::operator=(other);
    }
    return *this;
  }
  UrlText& operator=(UrlText&& other) noexcept {
    if (this != &other) {
      wipe_bytes(Base::data(), Base::capacity());
      Base::operator=(std::move(static_cast<Base&>(other)));
    }
    return *this;
  }
  ~UrlText() { wipe_bytes(Base::data(), Base::capacity()); }

  std::string_view view() const noexcept { return {Base::data(), Base::size()}; }
  std::string to_string() const { return std::string(view()); }
  friend bool operator==(const UrlText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const UrlText& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const UrlText& a, const UrlText& b) noexcept {
    return a.view() == b.view();
  }
};

enum class UrlHostKind {
  None,    // no host at all ("localhost:5432", "mailto:x")
  Empty,   // "file:///x"
  Domain,  // an ASCII domain after IDNA processing
  Ipv4,
  Ipv6,
  Opaque,  // the host of a scheme the standard does not know, percent-encoded as given
};

class Url {
 public:
  // The scheme without its ":", in lower case.
  std::string_view scheme() const noexcept { return scheme_.view(); }
  bool is_special() const noexcept;
  std::string_view username() const noexcept { return username_.view(); }
  std::string_view password() const noexcept { return password_.view(); }
  UrlHostKind host_kind() const noexcept { return host_kind_; }
  bool has_host() const noexcept { return host_kind_ != UrlHostKind::None; }
  // The serialised host ("[::1]" for IPv6); empty when there is none.
  std::string_view hostname() const noexcept { return host_.view(); }
  // Absent when none was given or it is the scheme's default port.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  const std::vector<UrlText>& path_segments() const noexcept { return path_; }
  // Without the leading "?" / "#"; absent differs from empty.
  const std::optional<UrlText>& query() const noexcept { return query_; }
  const std::optional<UrlText>& fragment() const noexcept { return fragment_; }

  // The serialisations that the URL API of browsers shows.
  UrlText href() const;
  UrlText protocol() const;  // scheme + ":"
  UrlText host() const;      // hostname + (":" + port)
  UrlText port_text() const;
  UrlText pathname() const;
  UrlText search() const;  // "" or "?" + query
  UrlText hash() const;    // "" or "#" + fragment
  UrlText origin() const;  // "null" for an opaque origin

 private:
  friend class UrlParser;
  UrlText scheme_;
  UrlText username_;
  UrlText password_;
  UrlHostKind host_kind_ = UrlHostKind::None;
  UrlText host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<UrlText> path_;  // one element holding the whole path when it is opaque
  std::optional<UrlText> query_;
  std::optional<UrlText> fragment_;
};

// Parses input (UTF-8; ill-formed sequences read as U+FFFD), optionally against a base.
// Absent when the standard's parser fails.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

struct FormPair {
  UrlText name;
  UrlText value;
};

// Splits on "&", then at the first "=", turns "+" into a space and percent-decodes;
// empty sequences are skipped.
std::vector<FormPair> parse_form_urlencoded(std::string_view input);

}  // namespace korvala
