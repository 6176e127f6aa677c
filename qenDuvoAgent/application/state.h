#pragma once
// What an AppManager works with. Empty fields are filled on first use; tests fill them first.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/syncutil/channel.h"
#include "databaseutil/handle.h"
#include "qenDuvoAgent/application/packagemanager.h"

namespace application {

// Fetches `url` into `destination` and puts exactly one item on one of the queues, closing both.
using DownloadFunc = std::function<void(const std::string& url, const std::string& destination,
                                        syncutil::Channel<httputil::DownloadResponse>& responses,
                                        syncutil::Channel<errorutil::Error>& errors)>;

class AppManagerState {
 public:
  std::string family;                                     // the platform family; empty: the host's
  std::unique_ptr<IPackageManager> pkgManager;            // empty: the family's back end
  std::unique_ptr<databaseutil::IDBHandleFactory> store;  // ManagedApps
  DownloadFunc download;                                  // empty: a signed GET that waits for the network
  RunProgram queryRunner;                                 // the installer queries; empty: run directly

  // Set by initialize from the family: "dpkg" or "rpm".
  std::string defaultMgr;
  // Guards the filling of the fields, which tasks sharing the manager may ask for at once.
  std::mutex mutex;
};

}  // namespace application
