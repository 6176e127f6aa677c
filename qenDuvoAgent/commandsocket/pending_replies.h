#pragma once
// Calls whose reply has not been written yet, over every connection of the process. The
// agent's exit path waits on it so that the reply to a stop request reaches its caller
// before the process ends.

#include <chrono>

namespace commandsocket {

// Called when a call is taken up and once its reply has been written (or failed to be).
void ReplyPending();
void ReplyWritten();

// Returns true once no reply is pending, false when some still are after `limit`.
bool AwaitNoPendingReply(std::chrono::milliseconds limit);

}  // namespace commandsocket
