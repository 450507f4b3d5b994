#pragma once
// A value or an error: how every engine piece reports failure (no exceptions). An error carries
// what kind of failure it is, for callers that act on it, and a reason in plain words, for people.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace mpq {

enum class ErrorCode : std::uint8_t {
    Failed,        // no more particular kind applies
    InvalidName,   // an archived name or argument the engine refuses
    NotFound,      // no file of that name, or no such path
    AlreadyExists, // a file of that name is in the archive already
    NotAnArchive,  // the file holds no MPQ archive
    Damaged,       // the archive or a file in it can't be read as stored
    Unsupported,   // the archive holds what the engine does not write back whole
    Busy,          // another change of the archive holds it
    NoSpace,       // the disk is full, or the file may not grow (a size limit)
    Io,            // the system refused a read, write or flush
    Cancelled,     // the caller asked the change to stop
    Broken,        // an earlier failure left the session unusable until the archive is opened again
};

struct Error {
    std::string message;
    ErrorCode code = ErrorCode::Failed;
};

inline Error Fail(std::string message) {
    return Error{std::move(message)};
}
inline Error Fail(ErrorCode code, std::string message) {
    return Error{std::move(message), code};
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
