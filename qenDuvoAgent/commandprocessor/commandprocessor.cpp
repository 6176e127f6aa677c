/*
 * Holds the caller's lock for the whole call and returns a NotAvailable error.
 */
#include "qenDuvoAgent/commandprocessor/commandprocessor.h"

namespace commandprocessor {

errorutil::Error SyncCommands(std::mutex& syncLock) {
  const std::lock_guard drain(syncLock);
  return errorutil::NotAvailable("SyncCommands");
}

}  // namespace commandprocessor
