#pragma once
// The staged forms of a certificate payload's data: PEM files for the agent's own copies and
// the placement, and a re-encoded PKCS#12 bundle for the users' certificate databases.

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace profile {

// One DER certificate as a PEM "CERTIFICATE" block.
struct PEMCertificate {
  std::string pem;
  bool isCA = false;  // self-issued (issuer and subject encode alike) and a CA by its basic constraints
};
// Errors are steps: "parsing the certificate", "PEM encoding".
errorutil::Result<PEMCertificate> ConvertCertificate(std::string_view der);

// A PKCS#12 bundle opened with its password.
struct PEMBundle {
  std::string key;           // one PKCS#8 block, "ENCRYPTED PRIVATE KEY" when encrypted
  std::string certificates;  // the leaf, then each chain certificate in bundle order
  std::string bundle;        // the bundle encoded again, with the friendly name; empty when that failed
  errorutil::Error bundleErr;
};
// Legacy bundles (RC2, 3DES) open too. With `encryptKey` and a non-empty password the key is
// encrypted under it: PBES2, PBKDF2 with HMAC-SHA256, 8 bytes of salt, 10,000 iterations,
// AES-256-CBC. The new bundle names the key and the leaf `friendlyName`. Errors are steps:
// "decoding the PKCS#12 bundle", "converting to PKCS#8", "PEM encoding".
errorutil::Result<PEMBundle> ConvertBundle(std::string_view pfx, const std::string& password, bool encryptKey,
                                           const std::string& friendlyName);

}  // namespace profile
