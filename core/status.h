// Failures as values. Every operation that touches the outside world returns a
// Status or a Result<T>; both are [[nodiscard]] so a caller cannot drop one
// silently.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace bt {

enum class ErrorCode {
  kOk,
  kNotFound,          // the file or device does not exist
  kAlreadyExists,     // exclusive creation found a file of that name
  kPermissionDenied,  // the OS refused access
  kBusy,              // held by another program
  kNoSpace,           // disk full or quota exceeded
  kInvalidArgument,   // a malformed value
  kNotRegularFile,    // a folder, a pipe or a device where a file was expected
  kIo,                // any other failure of the OS
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status ok() { return Status(); }
  static Status error(ErrorCode code, std::string message) {
    return Status(code, std::move(message));
  }

  bool is_ok() const { return code_ == ErrorCode::kOk; }
  explicit operator bool() const { return is_ok(); }
  ErrorCode code() const { return code_; }
  // A human-readable reason, usually the OS's description; empty on success.
  const std::string& message() const { return message_; }

 private:
  Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  ErrorCode code_ = ErrorCode::kOk;
  std::string message_;
};

// Either a value or a failed Status.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}           // NOLINT: implicit on purpose
  Result(Status failure) : state_(std::move(failure)) {}  // NOLINT: must not be ok

  bool is_ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return is_ok(); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  Status status() const { return is_ok() ? Status::ok() : std::get<Status>(state_); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace bt
