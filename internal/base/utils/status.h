// Errors as values: every fallible operation returns a Status or a Result<T>.
// The message is the text that is shown or logged, exactly as the caller will print it; the kind
// is what callers decide on (retry or not, which message frame), never the text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace utils {

// What went wrong, as far as a caller needs to tell failures apart.
enum class ErrorKind {
  kUnknown,    // not classified by the code that failed
  kNotFound,   // the thing named does not exist (instance, file, folder, task)
  kInvalid,    // the input or the stored settings cannot work as they are
  kRefused,    // the peer understood the request and said no (permissions, quota, a busy lock)
  kAuth,       // the peer refused the credentials
  kTimeout,    // a time limit passed
  kIo,         // reading, writing or reaching something failed (disk, network, connection refused)
  kCancelled,  // stopped on request
  kInternal,   // a fault of our own (an exception caught at a boundary)
};

// Failures that cannot pass by trying again unchanged: a retry would only repeat them.
inline bool IsPermanent(ErrorKind kind) {
  return kind == ErrorKind::kNotFound || kind == ErrorKind::kInvalid || kind == ErrorKind::kAuth ||
         kind == ErrorKind::kCancelled;
}

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(ErrorKind::kUnknown, std::move(message)); }
  static Status Error(ErrorKind kind, std::string message) { return Status(kind, std::move(message)); }
  static Status NotFound(std::string message) { return Status(ErrorKind::kNotFound, std::move(message)); }
  static Status Invalid(std::string message) { return Status(ErrorKind::kInvalid, std::move(message)); }
  static Status Refused(std::string message) { return Status(ErrorKind::kRefused, std::move(message)); }
  static Status Auth(std::string message) { return Status(ErrorKind::kAuth, std::move(message)); }
  static Status Timeout(std::string message) { return Status(ErrorKind::kTimeout, std::move(message)); }
  static Status Io(std::string message) { return Status(ErrorKind::kIo, std::move(message)); }
  static Status Cancelled(std::string message) { return Status(ErrorKind::kCancelled, std::move(message)); }
  static Status Internal(std::string message) { return Status(ErrorKind::kInternal, std::move(message)); }

  bool ok() const { return !message_.has_value(); }
  // kUnknown for a success too; ask ok() first.
  ErrorKind kind() const { return kind_; }
  // The same failure with another text (a caller framing it for its own reader).
  Status WithMessage(std::string message) const { return ok() ? *this : Status(kind_, std::move(message)); }
  // Empty for a success.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

 private:
  Status(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  ErrorKind kind_ = ErrorKind::kUnknown;
  std::optional<std::string> message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status error) : v_(std::move(error)) {
    if (std::get<Status>(v_).ok()) v_ = Status::Internal("internal error: empty error status");
  }

  bool ok() const { return std::holds_alternative<T>(v_); }
  Status status() const { return ok() ? Status::Ok() : std::get<Status>(v_); }
  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : std::get<Status>(v_).message();
  }
  ErrorKind kind() const { return ok() ? ErrorKind::kUnknown : std::get<Status>(v_).kind(); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<T>(v_) : std::move(fallback); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace utils

// Returns the failed Status of an expression from the enclosing function.
#define MORVIK_RETURN_IF_ERROR(expr)               \
  do {                                             \
    ::utils::Status morvik_status_ = (expr);       \
    if (!morvik_status_.ok()) return morvik_status_; \
  } while (0)
