#pragma once
// A status change of ManagedApps rows that only happens while the row is still as it was
// read: a write made in between (another task, another process) is never undone.

#include <cstdint>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "databaseutil/records.h"
#include "databaseutil/store.h"

namespace databaseutil {

// Sets Status to `status` on the rows that still hold the package id, app id and status of
// `row`; no other column is written. Returns how many rows changed (0 when the row has changed
// or gone since it was read).
errorutil::Result<int64_t> ChangeManagedAppStatus(Store& store, const ManagedAppInfo& row, std::string_view status);

// The same on the process store.
errorutil::Result<int64_t> ChangeManagedAppStatus(const ManagedAppInfo& row, std::string_view status);

// Writes every column of `next` over the rows that still hold the package id, app id and
// status of `asRead`: a row that has changed or gone since is left alone. Returns how many
// rows changed.
errorutil::Result<int64_t> ChangeManagedAppRow(Store& store, const ManagedAppInfo& asRead, const ManagedAppInfo& next);
errorutil::Result<int64_t> ChangeManagedAppRow(const ManagedAppInfo& asRead, const ManagedAppInfo& next);

}  // namespace databaseutil
