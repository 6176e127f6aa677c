#pragma once
// The interrupt signal (SIGINT) delivered into a queue with room for one signal, which the
// command socket's accept loop looks at between connections.

namespace commandsocket {

// From now on SIGINT no longer ends the process: it waits in the queue (a second one while
// the first waits is dropped). Interrupted system calls are restarted.
void RouteInterrupts();

// Takes the waiting interrupt, if there is one, without waiting.
bool TakeInterrupt();

}  // namespace commandsocket
