#pragma once
// The value of an operation that can fail, or why it failed: one type for
// expected failures instead of a mix of flags, -1 and optional texts that
// mean an error in one place and a value in another.
#include <optional>
#include <utility>
#include <variant>

namespace varomby {

// Marks the error of a Result: `return Failure{Problem::kCannotRead};`.
template <typename E>
struct Failure {
  E error;
};
template <typename E>
Failure(E) -> Failure<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  // The value; only when Ok().
  T& Value() { return std::get<0>(state_); }
  const T& Value() const { return std::get<0>(state_); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() { return Value(); }
  const T& operator*() const { return Value(); }

  // Why it failed; only when !Ok().
  const E& Error() const { return std::get<1>(state_); }
  // Why it failed, or nothing when it did not.
  std::optional<E> ErrorIfFailed() const {
    if (Ok()) return std::nullopt;
    return Error();
  }

 private:
  std::variant<T, E> state_;
};

}  // namespace varomby
