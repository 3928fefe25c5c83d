// Errors as values: a message plus an optional wrapped cause, absent by default.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  // The absent error: converts to false.
  Error() = default;
  explicit Error(std::string message) : d_(std::make_shared<const Data>(Data{std::move(message), {}})) {}
  Error(std::string message, const Error& cause)
      : d_(std::make_shared<const Data>(Data{std::move(message), cause.d_})) {}

  explicit operator bool() const { return d_ != nullptr; }
  // The whole text; empty for the absent error.
  const std::string& message() const {
    static const std::string kEmpty;
    return d_ ? d_->message : kEmpty;
  }
  // The wrapped error, absent when there is none.
  Error cause() const { return d_ ? Error(d_->cause) : Error{}; }

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

// Wraps `cause` behind a prefix, as "failed to execute pgrep: %w" does.
inline Error Wrap(std::string_view prefix, const Error& cause) {
  return Error(std::string(prefix) + cause.message(), cause);
}

// A value or an error, for operations that produce something.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace base

#include <fmt/format.h>

// Lets an error fill a {} placeholder with its message, as %v prints it.
template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
