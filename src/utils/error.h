// Errors as values.
//
// Every fallible operation returns `Result<T>` (std::expected<T, Error>). An Error
// carries the exact message text the user or the page sees, plus an optional
// errno and an optional kind tag so callers can branch on a failure class
// (`err.Is(kErrNotFound)`) without parsing text. Messages compose the Go way:
// `Error::Wrap("failed to save task", cause)` reads "failed to save task: <cause>".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qel {

// A tag naming a class of failure. Compared by pointer, so every tag is a
// distinct object: declare them as `inline constexpr ErrorKind kErrX{"x"};`.
struct ErrorKind {
  std::string_view name;
};

inline constexpr ErrorKind kErrNotFound{"not found"};
inline constexpr ErrorKind kErrInvalidArgument{"invalid argument"};
inline constexpr ErrorKind kErrTimeout{"timeout"};
inline constexpr ErrorKind kErrCancelled{"cancelled"};
inline constexpr ErrorKind kErrNotSupported{"not supported"};

class [[nodiscard]] Error {
 public:
  Error() = default;

  // An error whose whole text is `message`.
  static Error Msg(std::string message) { return Error(std::move(message)); }

  // An error of a known class.
  static Error Of(const ErrorKind& kind, std::string message) {
    Error e(std::move(message));
    e.kind_ = &kind;
    return e;
  }

  // "<context>: <strerror(err)>", keeping the errno for callers.
  static Error FromErrno(std::string_view context, int err);

  // "<prefix>: <cause>"; keeps the cause's kind and errno so classification
  // survives wrapping (Go's %w).
  static Error Wrap(std::string_view prefix, const Error& cause) {
    Error e(std::string(prefix) + ": " + cause.message_);
    e.kind_ = cause.kind_;
    e.errno_ = cause.errno_;
    return e;
  }

  const std::string& message() const { return message_; }
  int sys_errno() const { return errno_; }
  bool Is(const ErrorKind& kind) const { return kind_ == &kind; }
  const ErrorKind* kind() const { return kind_; }

 private:
  explicit Error(std::string message) : message_(std::move(message)) {}

  std::string message_;
  const ErrorKind* kind_ = nullptr;
  int errno_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("bad port");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error::Msg(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace qel

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, otherwise yields the value (nothing for Result<void>).
#define QEL_TRY(expr)                                             \
  ({                                                              \
    auto&& qel_try_result_ = (expr);                              \
    if (!qel_try_result_) [[unlikely]]                            \
      return ::std::unexpected(std::move(qel_try_result_).error()); \
    std::move(qel_try_result_).value();                           \
  })

// Like QEL_TRY, but wraps the error as "<prefix>: <cause>".
#define QEL_TRY_WRAP(expr, prefix)                                              \
  ({                                                                            \
    auto&& qel_try_result_ = (expr);                                            \
    if (!qel_try_result_) [[unlikely]]                                          \
      return ::std::unexpected(::qel::Error::Wrap((prefix), qel_try_result_.error())); \
    std::move(qel_try_result_).value();                                         \
  })

// For results whose failure would be a programming error.
#define QEL_MUST(expr)                                                   \
  ({                                                                     \
    auto&& qel_must_result_ = (expr);                                    \
    if (!qel_must_result_) ::qel::detail::MustFailed(#expr, qel_must_result_.error()); \
    std::move(qel_must_result_).value();                                 \
  })

namespace qel::detail {
[[noreturn]] void MustFailed(const char* expr, const Error& error);
}
