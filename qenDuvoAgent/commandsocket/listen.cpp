#include "qenDuvoAgent/commandsocket/listen.h"

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/peer.h"
#include "commonUtils/processutil/privileges.h"
#include "logger/logger.h"
#include "qenDuvoAgent/commandsocket/client.h"
#include "qenDuvoAgent/commandsocket/interrupt.h"
#include "qenDuvoAgent/commandsocket/server.h"

#include <sys/stat.h>

#include <cstdlib>

namespace commandsocket {

void listenCommands(Service service, const std::function<void()>& stopService) {
  // Through the mask, the socket file is made with mode 0700 for the effective user.
  const mode_t previousMask = umask(077);
  const std::string directory = configutil::IPCDirectory();
  if (!filesystemutil::Exists(directory)) {
    processutil::Raised([&] {
      if (auto err = filesystemutil::CreateDirectory(directory, true, 0755)) logger::E("main.listenCommands: {}", err);
    });
  }

  const std::string path = SocketPath();
  Server server(processutil::ValidatePeer);
  if (auto err = server.Listen(path)) {
    logger::E("Listen error: {}", err);
    umask(previousMask);
    return;
  }
  umask(previousMask);
  filesystemutil::SetOwnership(path);
  RouteInterrupts();
  if (auto err = server.Register(std::move(service))) logger::E("listenCommands: {}", err);

  server.Serve(TakeInterrupt);  // returns only on an interrupt
  stopService();
  // Other tasks may still run: the process ends here without running static destructors
  // under their feet, once the log is closed.
  logger::Close();
  std::_Exit(0);
}

}  // namespace commandsocket
