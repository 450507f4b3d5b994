#pragma once
// A value or an error text: how every engine piece reports failure (no exceptions).
#include <string>
#include <utility>
#include <variant>

namespace mpq {

struct Error {
    std::string message;
};

inline Error Fail(std::string message) {
    return Error{std::move(message)};
}

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// For calls that give nothing back but may fail.
struct Done {};
using Status = Result<Done>;
inline Status Ok() {
    return Done{};
}

} // namespace mpq
