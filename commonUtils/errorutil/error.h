#pragma once
// Errors are values: an empty Error means success, otherwise it carries the text.
// Texts read as a chain, "Outer: Inner: reason", built with Errorf at each level.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace errorutil {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : rep_(std::make_shared<const Rep>(Rep{std::move(text), nullptr})) {}

  // True when this is an error, like a non-nil error in Go.
  explicit operator bool() const { return rep_ != nullptr; }
  const std::string& Text() const;

  // Identity: true for copies of the same error value (the shared errors below), also
  // when it was wrapped on the way up, like Go's errors.Is.
  bool Is(const Error& other) const;

 private:
  friend Error Wrap(std::string_view prefix, const Error& inner);
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> wrapped;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

// "prefix: message", the message formatted from a fixed format; another error's text is
// always passed as an argument, never as the format.
template <typename... Args>
Error Errorf(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) {
  std::string text(prefix);
  text += ": ";
  fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
  return Error(std::move(text));
}

// Prefixes an existing error: "prefix: <its text>"; an empty error stays empty. The result
// still Is() the inner error.
Error Wrap(std::string_view prefix, const Error& inner);

// A value and the error that goes with it, the error last.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

extern const Error ErrNoOSQuerySupport;  // "no osquery support for this sample type"
extern const Error ErrEmptyArguments;    // "empty arguments"
extern const Error ErrInvalidArguments;  // "invalid argument(s)"

}  // namespace errorutil

template <>
struct fmt::formatter<errorutil::Error> : fmt::formatter<std::string_view> {
  auto format(const errorutil::Error& err, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Text(), ctx);
  }
};
