// The one result type of the engine: a value or an error, never an exception.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "korvala/invariant.h"

namespace korvala {

// Carries either a result or a failure back to the caller. A function returns a plain value for
// success or wraps its failure with unexpected(), whose separate type picks the failing
// constructor even when T and E are the same type. Callers test has_value() before value() or
// error(), since reading the wrong side ends the program through check(). The KORVALA_TRY macros
// do that test and pass the error up from the enclosing function.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check(has_value(), "Expected::value() on an error");
    return std::get<0>(state_);
  }
  const T& value() const& {
    check(has_value(), "Expected::value() on an error");
    return std::get<0>(state_);
  }
  // By value, so `for (auto& x : *make_list())` never walks a dead temporary.
  T value() && {
    check(has_value(), "Expected::value() on an error");
    return std::get<0>(std::move(state_));
  }
  E& error() & {
    check(!has_value(), "Expected::error() on a value");
    return std::get<1>(state_);
  }
  const E& error() const& {
    check(!has_value(), "Expected::error() on a value");
    return std::get<1>(state_);
  }
  // Refers into this object, unlike value() on an rvalue, so use or move the error before the
  // temporary dies.
  E&& error() && {
    check(!has_value(), "Expected::error() on a value");
    return std::get<1>(std::move(state_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  // Index 0 is success and 1 is failure. Moving the payload out leaves the index alone, so
  // has_value() still answers as before.
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(Unexpected<G> failure) : error_(std::move(failure.error)), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { check(has_value(), "Expected::value() on an error"); }
  E& error() & {
    check(failed_, "Expected::error() on a value");
    return error_;
  }
  const E& error() const& {
    check(failed_, "Expected::error() on a value");
    return error_;
  }
  E&& error() && {
    check(failed_, "Expected::error() on a value");
    return std::move(error_);
  }

 private:
  // Value-initialised even on success, so E needs a default constructor; failed_ alone decides the
  // outcome.
  E error_{};
  bool failed_ = false;
};

}  // namespace korvala

// Propagates the error of an Expected expression; binds the value otherwise.
//   KORVALA_TRY(key, derive_subkey(...));
#define KORVALA_CONCAT_INNER(a, b) a##b
#define KORVALA_CONCAT(a, b) KORVALA_CONCAT_INNER(a, b)
// Expands to several statements so that decl stays visible afterwards; it therefore cannot be the
// body of an if without braces.
#define KORVALA_TRY_IMPL(tmp, decl, expr)                  \
  auto tmp = (expr);                                       \
  if (!tmp.has_value()) return ::korvala::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define KORVALA_TRY(decl, expr) KORVALA_TRY_IMPL(KORVALA_CONCAT(korvala_try_, __LINE__), auto decl, expr)
// For Expected<void, E>.
#define KORVALA_TRY_VOID(expr)                                                 \
  do {                                                                         \
    auto korvala_try_void = (expr);                                            \
    if (!korvala_try_void.has_value())                                         \
      return ::korvala::unexpected(std::move(korvala_try_void).error());       \
  } while (0)
