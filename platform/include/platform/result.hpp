/*
 * Holds either a value or a SysError in a variant, and the index tells which. Callers test ok()
 * before value() or error(): the asserts vanish under NDEBUG, and std::get then throws
 * std::bad_variant_access.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/sys_error.hpp"

namespace platform {

// A value or the system error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(SysError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  // Moves the value out of an expiring Result, so move-only types can be handed on.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  const SysError& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, SysError> v_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace platform
