/*
 * Passes a named body to the detached task helper; the caller never learns of a failed start.
 */
#include "qenDuvoAgent/agent/task.h"

#include "commonUtils/syncutil/task.h"
#include "logger/logger.h"

namespace agent {

void StartTask(const char* name, std::function<void()> body) {
  if (auto err = syncutil::SpawnDetached(name, std::move(body))) logger::E("{}: starting a task: {}", name, err);
}

}  // namespace agent
