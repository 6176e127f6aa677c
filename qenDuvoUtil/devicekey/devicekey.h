#pragma once
// Making the device key file that the local encryption reads (cryptoutil::DeviceKeyPath):
// only the tool makes it, once, and guards it with the file system's immutable flag.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace cryptoutil {

// Makes the device key file unless it exists; an existing key is never replaced, since every
// secret stored under it would be lost.
errorutil::Error GenerateAESKey();

// Writes `key` as a new key file at `path` and sets its immutable flag (a failure of the flag
// is only logged). A file that appears there first is left as it is. The key's folder is made
// when missing, its parent never.
errorutil::Error storeAESKey(const std::string& path, std::string_view key);

// Deletes the device key file, its immutable flag cleared first (a failure of that is only
// logged); an absent file succeeds.
errorutil::Error ClearAESKey();

// Sets or clears the immutable flag of the regular file at `path`; a link is refused.
errorutil::Error setImmutableFlag(const std::string& path, bool set);

}  // namespace cryptoutil
