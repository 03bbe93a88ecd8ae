// The argument object of one command call, read key by key with the dispatcher's
// error texts: a missing required key, or a value of the wrong JSON type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"
#include "korvala/json/codec.h"
#include "korvala/json/value.h"

namespace korvala::desktop {

class CommandArgs {
 public:
  // A payload that is not an object holds none of the keys.
  CommandArgs(std::string_view command, const json::Value& payload)
      : command_(command), payload_(payload) {}

  std::string_view command() const noexcept { return command_; }

  // A required key: missing gives "command {name} missing required key {key}"; a value
  // the type's reader refuses gives "invalid args `{key}` for command `{name}`: {why}".
  template <class T>
  Expected<T, std::string> required(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr) return unexpected(missing_key_text(key));
    return read<T>(key, *value);
  }

  // An optional key: missing and null both mean absent.
  template <class T>
  Expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const json::Value* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    KORVALA_TRY(read_value, read<T>(key, *value));
    return std::optional<T>(std::move(read_value));
  }

  Expected<std::string, std::string> text(std::string_view key) const {
    return required<std::string>(key);
  }
  // For passwords and other secrets: the text stays in wiping memory.
  Expected<SecretText, std::string> secret_text(std::string_view key) const {
    return required<SecretText>(key);
  }
  Expected<bool, std::string> boolean(std::string_view key) const { return required<bool>(key); }
  Expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const {
    return required<std::uint64_t>(key);
  }
  Expected<std::int32_t, std::string> int32(std::string_view key) const {
    return required<std::int32_t>(key);
  }

  std::string missing_key_text(std::string_view key) const;
  std::string invalid_args_text(std::string_view key, std::string_view why) const;

 private:
  const json::Value* find(std::string_view key) const {
    return payload_.is_object() ? payload_.find(key) : nullptr;
  }

  template <class T>
  Expected<T, std::string> read(std::string_view key, const json::Value& value) const {
    auto parsed = json::read_json_value<T>(value);
    if (!parsed) return unexpected(invalid_args_text(key, parsed.error().message));
    return std::move(parsed).value();
  }

  std::string_view command_;
  const json::Value& payload_;
};

}  // namespace korvala::desktop
