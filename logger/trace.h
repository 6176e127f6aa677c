#pragma once
// Debug lines "<name> ++" on entry and "<name> --" on every way out of a function, with the
// file and line of the function that holds the trace.

#include <source_location>
#include <string_view>

#include "logger/logger.h"

namespace logger {

class Trace {
 public:
  explicit Trace(std::string_view name, std::source_location where = std::source_location::current())
      : name_(name), where_(where) {
    Line("++");
  }
  ~Trace() { Line("--"); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  void Line(std::string_view mark) const {
    if (Enabled(Level::D)) detail::Write(Level::D, where_, fmt::format("{} {}", name_, mark));
  }

  std::string_view name_;
  std::source_location where_;
};

}  // namespace logger
