#pragma once
// Certificates for the certificate payload's tests: a throw-away CA, a leaf it issued with its
// key, and PKCS#12 bundles made from them by the openssl program.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/processutil/process.h"
#include "tests/mgmtserver/testca.h"
#include "tests/support/files.h"

namespace profile::testing {

struct TestCertificates {
  std::string caPEM, caDER, leafPEM, leafDER, keyPEM;
};

inline std::string DER(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

inline std::string PEMToDER(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string der = certificate != nullptr ? DER(certificate) : std::string();
  X509_free(certificate);
  return der;
}

inline const TestCertificates& Certificates() {
  static const TestCertificates certificates = [] {
    const mgmtserver::TestCA ca("Corp Root CA");
    const auto leaf = ca.Issue({"device.example"});
    TestCertificates made;
    made.caPEM = ca.CertificatePEM();
    made.caDER = PEMToDER(made.caPEM);
    made.leafDER = DER(leaf.certificate.get());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, leaf.certificate.get());
    PEM_write_bio_PrivateKey(bio, leaf.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);  // sets data: it must run before data is read
    const std::string both(data, static_cast<size_t>(size));
    BIO_free(bio);
    const size_t key = both.find("-----BEGIN PRIVATE KEY-----");
    made.leafPEM = both.substr(0, key);
    made.keyPEM = both.substr(key);
    return made;
  }();
  return certificates;
}

// A bundle of the leaf and its key (and the CA as chain) under `password`, made by openssl;
// `legacy` encrypts it the old way (RC2 and 3DES).
inline std::string Bundle(const std::string& password, bool legacy, bool chain = true) {
  const qentest::TempDir dir;
  qentest::WriteFile(dir / "leaf.pem", Certificates().leafPEM);
  qentest::WriteFile(dir / "key.pem", Certificates().keyPEM);
  qentest::WriteFile(dir / "ca.pem", Certificates().caPEM);
  processutil::Process openssl;
  openssl.AppPath = "openssl";
  openssl.Args = {"pkcs12", "-export", "-in", dir / "leaf.pem", "-inkey", dir / "key.pem",
                  "-passout", "pass:" + password, "-out", dir / "bundle.p12"};
  if (chain) openssl.Args.insert(openssl.Args.end(), {"-certfile", dir / "ca.pem"});
  if (legacy) openssl.Args.push_back("-legacy");
  if (auto run = openssl.Run(); run.err) return "openssl failed: " + run.errOut;
  return qentest::ReadFile(dir / "bundle.p12");
}

inline std::string Base64(const std::string& bytes) { return cryptoutil::Base64Encode(bytes); }

}  // namespace profile::testing
