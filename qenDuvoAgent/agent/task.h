#pragma once
// Agent tasks that live as long as they run: nothing waits for them and the process ends them
// when it ends. They run through the task helper, so an exception ends only the task, with a
// report, never the agent.

#include <functional>

namespace agent {

// Starts `body` under `name`; a task that cannot be started is logged.
void StartTask(const char* name, std::function<void()> body);

}  // namespace agent
