/*
 * Gives errors text and identity through a chain of shared Reps: Wrap puts a new Rep before the
 * inner one, and Is walks the chain comparing addresses, not texts.
 */
#include "commonUtils/errorutil/error.h"

namespace errorutil {

const std::string& Error::Text() const {
  // Static because Text returns a reference that must outlive the call.
  static const std::string kNone;
  return rep_ ? rep_->text : kNone;
}

bool Error::Is(const Error& other) const {
  if (!other.rep_) return false;
  for (const Rep* rep = rep_.get(); rep != nullptr; rep = rep->wrapped.get()) {
    if (rep == other.rep_.get()) return true;
  }
  return false;
}

Error Wrap(std::string_view prefix, const Error& inner) {
  if (!inner) return inner;
  std::string text(prefix);
  text += ": ";
  text += inner.Text();
  return Error(std::make_shared<const Error::Rep>(Error::Rep{std::move(text), inner.rep_}));
}

const Error ErrNoOSQuerySupport("no osquery support for this sample type");
const Error ErrEmptyArguments("empty arguments");
const Error ErrInvalidArguments("invalid argument(s)");

}  // namespace errorutil
