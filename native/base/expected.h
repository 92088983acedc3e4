// A value-or-error holder for operations that fail with a message meant for the user.
// (std::expected arrives with C++23; this is the small subset the code base needs.)
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace tamrix {

// Carries a result or an error from a function to its caller. Wrapping the error in its own type
// lets a return statement pick the failing side even when value and error types are equal, and the
// caller must test ok() before reading either side.
template <class E>
struct Unexpected {
  E error;
};

// Decaying the type turns a string literal into a const char*, which the holder then converts to
// its error type.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
  Expected(Unexpected<U> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Without assertions, reading the wrong side throws std::bad_variant_access.
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(state_); }
  E& error() { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// A variant cannot hold void, so a flag marks failure and E must be default-constructible.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class U>
  Expected(Unexpected<U> error) : error_(std::move(error.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }
  E& error() { assert(failed_); return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace tamrix
