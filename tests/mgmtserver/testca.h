#pragma once
// A throw-away certificate authority for HTTPS tests: a fresh key and root certificate per
// instance, and server certificates issued by it for the names a test chooses.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace mgmtserver {

using X509Ptr = std::shared_ptr<X509>;
using KeyPtr = std::shared_ptr<EVP_PKEY>;

struct Identity {
  X509Ptr certificate;
  KeyPtr key;
};

class TestCA {
 public:
  explicit TestCA(const std::string& commonName = "qen test root");

  // The root certificate in PEM, as a trust bundle holds it.
  std::string CertificatePEM() const;

  // A server certificate for `names` (DNS names or IP addresses), valid for a day.
  Identity Issue(const std::vector<std::string>& names) const;

 private:
  Identity root_;
};

}  // namespace mgmtserver
