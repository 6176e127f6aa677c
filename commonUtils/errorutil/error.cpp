#include "commonUtils/errorutil/error.h"

namespace errorutil {

const std::string& Error::Text() const {
  static const std::string kNone;
  return text_ ? *text_ : kNone;
}

Error Wrap(std::string_view prefix, const Error& inner) {
  if (!inner) return inner;
  return Errorf(prefix, "{}", inner.Text());
}

const Error ErrNoOSQuerySupport("no osquery support for this sample type");
const Error ErrEmptyArguments("empty arguments");
const Error ErrInvalidArguments("invalid argument(s)");

}  // namespace errorutil
