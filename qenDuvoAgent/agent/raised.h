#pragma once
// Work that needs root: run between the privilege pair, whose lock keeps raised sections
// apart across the process.

#include "commonUtils/processutil/privileges.h"

#include <utility>

namespace agent {

template <typename Work>
auto Raised(Work&& work) {
  processutil::ElevatePrivileges();
  struct Drop {
    ~Drop() { processutil::DropPrivileges(); }
  } drop;
  return std::forward<Work>(work)();
}

}  // namespace agent
