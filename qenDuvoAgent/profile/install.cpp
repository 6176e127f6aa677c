// Installing, upgrading and undoing a profile's payloads.
#include <algorithm>

#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile {

namespace {

// The row gives only type and uuid, so a handler loaded from it has to read anything else it needs
// from the store by uuid.
Characteristic StoredPayload(const databaseutil::PayloadInfo& row) { return Characteristic{{}, row.PayloadType, row.UDID}; }

}  // namespace

errorutil::Error Profile::install() {
  constexpr std::string_view kPrefix = "profile.install";
  logger::Trace trace(kPrefix);
  // The rollback calls uninstallPayloads directly, because uninstall() does nothing while the
  // profile has no row of its own.
  if (auto err = installPayloads(profileXML.Characteristics)) {
    logger::E("profile.install: rolling back, error: {}", err);
    if (auto rollbackErr = uninstallPayloads(profileXML.ID, false)) logger::E("profile.install: {}", rollbackErr);
    return errorutil::Errorf(kPrefix, "install failed, rolled back the installation");
  }
  return {};
}

// Applies only the difference between the stored rows and the new list. Errors from listing or
// comparing return before anything on the device is touched.
errorutil::Error Profile::upgrade() {
  constexpr std::string_view kPrefix = "profile.upgrade";
  logger::Trace trace(kPrefix);
  auto [stored, listErr] = databaseutil::GetProfilePayloadList(*payloadHandle.store, profileXML.ID);
  if (listErr) return errorutil::Wrap(kPrefix, listErr);
  auto [delta, deltaErr] = getDeltaLists(profileXML.Characteristics, std::move(stored));
  if (deltaErr) return errorutil::Wrap(kPrefix, deltaErr);

  // Removal is best effort: failures are logged and the upgrade goes on. It precedes the installs
  // because a certificate can be in both lists under one uuid, and its old row must go before the
  // new one is saved.
  for (const auto& row : delta.remove) {
    if (auto err = setupPayloadHandlerByType(*Kinds, row.PayloadType, payloadHandle)) {
      logger::E("profile.upgrade: {}", err);
    } else {
      payloadHandle.handler->load(StoredPayload(row));
      if (auto uninstallErr = payloadHandle.handler->uninstall(false, *payloadHandle.store, *payloadHandle.agent)) {
        logger::E("profile.upgrade: {}", uninstallErr);
      }
    }
    removeStoredPayload(row, "profile.upgrade");
  }

  sortPayloads(delta.add);
  if (auto err = installPayloads(delta.add)) {
    logger::E("profile.upgrade: rolling back, error: {}", err);
    // The rows now cover the kept payloads as well as the added ones, so this takes the whole
    // profile off, not just the additions.
    if (auto rollbackErr = uninstall(profileXML.ID, false)) logger::E("profile.upgrade: {}", rollbackErr);
    return errorutil::Errorf(kPrefix, "install failed, rolled back the installation");
  }
  return {};
}

// Stops at the first failure and leaves the undoing to the caller. A row is saved only after its
// payload installed, so the failing payload has none and a rollback passes it over.
errorutil::Error Profile::installPayloads(const std::vector<Characteristic>& payloads) {
  constexpr std::string_view kPrefix = "profile.installPayloads";
  logger::Trace trace(kPrefix);
  for (const auto& item : payloads) {
    if (auto err = setupPayloadHandlerByType(*Kinds, item.Type, payloadHandle)) {
      // A failed dispatch leaves payloadHandle.agent empty, so the message has to come from the
      // error.
      addMsg(err.Text());
      return errorutil::Errorf(kPrefix, "payload uuid: {}, {}", item.UUID, err);
    }
    payloadHandle.handler->load(item);
    if (auto err = payloadHandle.handler->install(*payloadHandle.store, *payloadHandle.agent)) {
      addMsg(payloadHandle.agent->EventMsg());
      return errorutil::Errorf(kPrefix, "payload uuid: {}, {}", item.UUID, err);
    }
    if (item.Type == kCertificatePayloadType) IsCertPayload = true;
    if (auto err = payloadHandle.handler->save(profileXML.ID, *payloadHandle.store)) {
      logger::E("profile.installPayloads: {}", err);
    }
  }
  return {};
}

errorutil::Error Profile::uninstall(std::string_view profileID, bool force) {
  constexpr std::string_view kPrefix = "profile.uninstall";
  logger::Trace trace(kPrefix);
  if (auto err = openStores()) return errorutil::Wrap(kPrefix, err);
  const std::string id(profileID);
  if (store->Read(id).err) {
    logger::W("profile.uninstall: failed to find the profile id {}, skip uninstall", id);
    return {};
  }
  return uninstallPayloads(id, force);
}

// Carries on past failures and returns the last error. With rows A, B and C where B fails, A and C
// are still undone, deletion is tried for all three rows, and B's error comes back.
errorutil::Error Profile::uninstallPayloads(const std::string& profileID, bool force) {
  auto [rows, listErr] = databaseutil::GetProfilePayloadList(*payloadHandle.store, profileID);
  if (listErr) return errorutil::Wrap("profile.uninstall", listErr);
  errorutil::Error last;
  for (const auto& row : rows) {
    if (auto err = setupPayloadHandlerByType(*Kinds, row.PayloadType, payloadHandle)) {
      addMsg(err.Text());
      last = err;
    } else {
      payloadHandle.handler->load(StoredPayload(row));
      if (auto uninstallErr = payloadHandle.handler->uninstall(force, *payloadHandle.store, *payloadHandle.agent)) {
        addMsg(payloadHandle.agent->EventMsg());
        last = uninstallErr;
      }
      if (row.PayloadType == kCertificatePayloadType) IsCertPayload = true;
    }
    removeStoredPayload(row, "profile.uninstall");
  }
  return last;
}

// Deletes the row through its handler; a row whose type has no handler is deleted directly,
// so that no payload row outlives its profile.
void Profile::removeStoredPayload(const databaseutil::PayloadInfo& row, std::string_view logPrefix) {
  // Relies on the handler left by the dispatch for this same row. A failed dispatch empties it, so
  // a handler still loaded with the previous row cannot delete the wrong one.
  const errorutil::Error err =
      payloadHandle.handler ? payloadHandle.handler->remove(*payloadHandle.store) : payloadHandle.store->Delete(row.UDID);
  if (err) logger::E("{}: {}", logPrefix, err);
}

// Starts with every stored row marked for removal and takes out those that stay. Stored A, B, C
// against new A, D: A matches, C moves into its slot, D is added, giving remove = C, B and add =
// D. The order of the removals is therefore not kept.
errorutil::Result<Profile::Delta> Profile::getDeltaLists(const std::vector<Characteristic>& payloads,
                                                         std::vector<databaseutil::PayloadInfo> stored) {
  constexpr std::string_view kPrefix = "getDeltaLists";
  // An empty new list would otherwise leave every stored row marked for removal.
  if (payloads.empty()) return {{}, errorutil::Errorf(kPrefix, "empty new payload list")};
  if (stored.empty()) return {{}, errorutil::Errorf(kPrefix, "empty old payload list")};
  Delta delta{{}, std::move(stored)};
  for (const auto& item : payloads) {
    const auto match = std::find_if(delta.remove.begin(), delta.remove.end(),
                                    [&](const databaseutil::PayloadInfo& row) { return row.UDID == item.UUID; });
    if (match == delta.remove.end() || item.Type == kCertificatePayloadType) {
      // New, or a certificate, which is uninstalled and installed again.
      delta.add.push_back(item);
      continue;
    }
    // Matched by uuid alone: stays installed as it is.
    if (match != delta.remove.end() - 1) *match = std::move(delta.remove.back());
    delta.remove.pop_back();
  }
  return {std::move(delta), {}};
}

}  // namespace profile
