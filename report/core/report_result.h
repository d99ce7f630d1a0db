#pragma once
// The outcome of an engine operation: a value, or the reason it failed. The engine reports
// failures this way and never lets an exception out to its callers.
#include <string>
#include <utility>
#include <variant>

namespace report {

// The reason an operation failed, a text a person can act on.
struct Failure {
    std::string reason;
};

template <class T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    bool Ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return Ok(); }
    // Only when Ok().
    const T& Value() const& { return std::get<T>(state_); }
    T& Value() & { return std::get<T>(state_); }
    T&& Value() && { return std::get<T>(std::move(state_)); }
    // Only when not Ok().
    const std::string& Error() const { return std::get<Failure>(state_).reason; }

  private:
    std::variant<T, Failure> state_;
};

// An operation with no value: success, or the reason it failed.
struct Done {};
using Status = Result<Done>;

inline Status Success() {
    return Done{};
}

}  // namespace report
