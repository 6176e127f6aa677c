#pragma once
// The device gateway's upgrade check: a signed GET naming the device, its package id and its
// agent version, answered with what a test offers: 204 (nothing newer), the package with its
// version and hash headers, or any other status. Every check is kept.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

// "/devicesgateway/devices/<device uuid>/mdm/duvo-app"
inline constexpr char kUpgradeCheckPattern[] = "/devicesgateway/devices/([^/]+)/mdm/duvo-app";

// With 200 or 206 the package goes out with its headers; any other status alone.
struct UpgradeOffer {
  int status = 204;
  std::string package;              // the body
  std::string version;              // "latest_duvo_version"; not sent when empty
  std::optional<std::string> hash;  // "file_hash_value"; absent: the package's SHA-256 in lower case
  bool sendHash = true;             // false: no "file_hash_value" at all
  bool cutOff = false;              // the connection ends halfway through the package
};

struct UpgradeCheck {
  std::string device;
  std::string packageID;
  std::string version;
};

class UpgradeGateway {
 public:
  // Answers signed GETs on `server`; a request not signed with `key` gets 401.
  void Serve(Server& server, const std::string& key);

  // What every check from now on is answered with.
  void Offer(UpgradeOffer offer);

  std::vector<UpgradeCheck> Checks() const;

 private:
  mutable std::mutex mutex_;
  UpgradeOffer offer_;
  std::vector<UpgradeCheck> checks_;
};

// The lower-case hexadecimal SHA-256 of `data`, as the gateway sends it.
std::string Sha256Hex(const std::string& data);

}  // namespace mgmtserver
