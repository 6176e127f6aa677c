/*
 * Builds an OpenSSL certificate store from a PEM file by cutting out each marked block and parsing
 * it on its own, so one bad block does not lose the others.
 */
#include "commonUtils/httputil/trustroots.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/filesystemutil/read.h"
#include "logger/logger.h"

namespace httputil {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Adds the certificate of one PEM block; a block that does not parse is skipped.
void AddBlock(X509_STORE* store, std::string_view block) {
  // The BIO reads the block's memory without copying it, so the PEM text must outlive it.
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return;
  if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    // The store took its own reference; this releases ours.
    X509_free(cert);
  }
  BIO_free(bio);
}

}  // namespace

X509StorePtr LoadTrustRoots(const std::string& path) {
  auto [pem, err] = filesystemutil::ReadWholeFile(path);
  if (err) {
    logger::E("httputil.getRootCAPool: failed to read certificate pem file, error: {}", err);
    return nullptr;
  }
  X509StorePtr store(X509_STORE_new());
  // Searching on from begin + 1, not from the end marker, still finds a complete block that
  // follows one whose end marker is missing.
  for (size_t begin = pem.find(kBegin); begin != std::string::npos; begin = pem.find(kBegin, begin + 1)) {
    const size_t end = pem.find(kEnd, begin);
    if (end == std::string::npos) break;
    AddBlock(store.get(), std::string_view(pem).substr(begin, end + kEnd.size() - begin));
  }
  // Failed parses leave entries in this thread's OpenSSL error queue, which a later TLS call could
  // mistake for its own.
  ERR_clear_error();
  return store;
}

}  // namespace httputil
