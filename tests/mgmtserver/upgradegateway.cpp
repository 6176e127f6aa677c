/*
 * Answers upgrade checks with the current offer and keeps what each check named. The handler runs
 * on server tasks, so the offer and the checks share a mutex with the test's calls; it also holds
 * `this`, so the gateway must outlive its use by the server.
 */
#include "tests/mgmtserver/upgradegateway.h"

#include <openssl/sha.h>

#include "tests/mgmtserver/signature.h"

namespace mgmtserver {

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, with leading zeros kept: byte 0x0a becomes "0a".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

void UpgradeGateway::Serve(Server& server, const std::string& key) {
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    // Recorded before the status is looked at, so checks answered 204 or with an error count too.
    checks_.push_back({request.matches[1].str(), request.get_param_value("package_id"),
                       request.get_param_value("current_duvo_version")});
    response.status = offer_.status;
    if (offer_.status != 200 && offer_.status != 206) return;
    if (!offer_.version.empty()) response.set_header("latest_duvo_version", offer_.version);
    // Without a set hash, the digest covers the whole package even when the body is cut off, so it
    // describes what should have arrived.
    if (offer_.sendHash) response.set_header("file_hash_value", offer_.hash.value_or(Sha256Hex(offer_.package)));
    if (!offer_.cutOff) return response.set_content(offer_.package, "application/octet-stream");
    // Half the package, then the connection ends.
    const std::string half = offer_.package.substr(0, offer_.package.size() / 2);
    // The declared length is the full size: a 10-byte package announces 10, sends 5, and returning
    // false ends it. `half` is captured by value because the provider runs after this handler has
    // returned.
    response.set_content_provider(offer_.package.size(), "application/octet-stream",
                                  [half](size_t, size_t, httplib::DataSink& sink) {
                                    sink.write(half.data(), half.size());
                                    return false;
                                  });
  };
  server.Handle("GET", kUpgradeCheckPattern, Signed(key, answer));
}

void UpgradeGateway::Offer(UpgradeOffer offer) {
  const std::lock_guard lock(mutex_);
  offer_ = std::move(offer);
}

std::vector<UpgradeCheck> UpgradeGateway::Checks() const {
  const std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace mgmtserver
