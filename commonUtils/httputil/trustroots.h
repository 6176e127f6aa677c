#pragma once
// The trust roots of every TLS connection: the certificates of "cacert.pem" in the data
// directory, read once per process; the system's roots when that file cannot be read.

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace httputil {

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// The PEM certificates of the file at `path` (blocks that do not parse are skipped, so a file
// without a usable certificate gives an empty store: no server is trusted); null when the
// file cannot be read, which means the system's roots.
X509StorePtr LoadTrustRoots(const std::string& path);

}  // namespace httputil
