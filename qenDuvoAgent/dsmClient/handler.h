#pragma once
// One resource-action sync run (ActionsHandler): the actions of the run, journaled in the
// ActionStore table before anything is applied, handed type by type to the adapters, their
// outcomes filed in the journal and reported. Made zeroed for every run; only the run's task
// touches it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/handle.h"
#include "qenDuvoAgent/dsmClient/actions.h"

namespace dsmClient {

// A fresh adapter of the type with the run's token and the cache flag.
using AdapterFactory =
    std::function<std::unique_ptr<iAdapter>(resourceType type, const std::string& token, bool isCache)>;

// The profiles and apps adapters; no adapter for another type.
std::unique_ptr<iAdapter> NewAdapter(resourceType type, const std::string& token, bool isCache);

class ActionsHandler {
 public:
  // The access token of the run: a secret, never logged or stored. Empty in the cache pass.
  std::string Token;
  std::vector<ActionEntity> Actions;
  // Where adapters come from; tests put their own in place.
  AdapterFactory makeAdapter = NewAdapter;

  // One whole run: the restart flag (always false) and the error. Errors carry
  // "SyncEntitlement" (fetch and journal) or come from the report.
  errorutil::Result<bool> SyncEntitlement();

  errorutil::Error initialize();
  errorutil::Error populateLocalDef();
  errorutil::Error processCachedActions();
  errorutil::Error getDifferentialActions();
  errorutil::Error saveActions();
  errorutil::Error processResourceActions(bool isCache);
  errorutil::Error postResourceSamples();
  errorutil::Error postActionsStatus();
  errorutil::Error cleanAllActions();
  errorutil::Error cleanProcessedActionsFromStore();

 private:
  // PROFILES, then APPS while "AppManagement" is on.
  static std::vector<resourceType> Types();
  errorutil::Error updateActionStatus(const ActionsStatusInfo& outcome);
  errorutil::Error updateFailures(const std::vector<ActionEntity>& actions);
  errorutil::Result<std::vector<ActionsStatusInfo>> collectActionStatus();
  // The ActionStore handle, opened and initialised on first use.
  errorutil::Result<databaseutil::IDBHandleFactory*> Store();

  std::unique_ptr<databaseutil::IDBHandleFactory> store;  // ActionStore
  bool needsRestart = false;                              // nothing sets it
  std::unique_ptr<iAdapter> adapter;
};

// The "actions" request's address: PROFILES and, with "AppManagement", APPS, lower case; ""
// (logged) without a server.
std::string getActionsURL();

}  // namespace dsmClient
