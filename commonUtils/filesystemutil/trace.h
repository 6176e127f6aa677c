#pragma once
// Debug lines "<name> ++" on entry and "<name> --" on every way out of a function.

#include <string_view>

#include "logger/logger.h"

namespace filesystemutil {

class Trace {
 public:
  explicit Trace(std::string_view name) : name_(name) { logger::D("{} ++", name_); }
  ~Trace() { logger::D("{} --", name_); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  std::string_view name_;
};

}  // namespace filesystemutil
