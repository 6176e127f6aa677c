#pragma once
// Test fixtures: browser cookie stores written the way the browsers write them.

#include <cstdint>
#include <string>
#include <vector>

namespace qenduvoutil::testing {

struct StoredCookie {
  std::string name;
  std::string value;
  std::string host;
  int64_t createdUnixSeconds = 0;
  int64_t expiresUnixSeconds = 0;  // 0: a session cookie
};

// A Firefox "cookies.sqlite" at `path` (its folders made), times in the browser's units.
// With `expiryInMilliseconds`, expiry times are written the way newer versions keep them.
void WriteFirefoxStore(const std::string& path, const std::vector<StoredCookie>& cookies,
                       bool expiryInMilliseconds = false);

// How a Chromium store keeps its values.
enum class ChromiumValue { Plain, V10, V11 };

// A Chromium "Cookies" database of meta version `metaVersion`; encrypted values are bound to
// their host from version 24 on, as the browser does.
void WriteChromiumStore(const std::string& path, const std::vector<StoredCookie>& cookies, ChromiumValue form,
                        int metaVersion);

// The browser's "v10"/"v11" form of `plain` for the cookie of `host` under the format's fixed key.
std::string ChromiumEncrypted(const std::string& plain, const std::string& host, ChromiumValue form,
                              int metaVersion);

}  // namespace qenduvoutil::testing
