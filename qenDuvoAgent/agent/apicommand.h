#pragma once
// "APICommand": the agent's operations on its command socket. Each takes one text argument
// and answers one text, or an error whose text starts with the operation's name.

#include "qenDuvoAgent/commandsocket/services.h"

namespace agent {

commandsocket::Service APICommand();

}  // namespace agent
