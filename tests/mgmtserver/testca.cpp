/*
 * Builds a small certificate chain in memory with OpenSSL: the constructor makes a self-signed
 * P-256 root, and Issue signs server certificates with that root's key. Both start from the same
 * unsigned certificate, then set the issuer, add extensions and sign last, because the signature
 * covers everything set before it.
 */
#include "tests/mgmtserver/testca.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace mgmtserver {
namespace {

KeyPtr NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("test CA: key generation failed");
  return {key, EVP_PKEY_free};
}

bool IsAddress(const std::string& name) {
  // Sixteen bytes hold the larger of the two forms, a binary IPv6 address.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // "hash" is computed from the subject's public key and "keyid" is taken from the issuer's key
  // identifier, so both must be in place before the extension is built.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("test CA: bad extension " + value);
  // Stores a copy, which leaves the extension made here to be freed.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

X509Ptr NewCertificate(const std::string& commonName, EVP_PKEY* key) {
  X509Ptr cert(X509_new(), X509_free);
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the sign bit so the serial stays a positive integer: 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

TestCA::TestCA(const std::string& commonName) {
  root_.key = NewKey();
  root_.certificate = NewCertificate(commonName, root_.key.get());
  X509* cert = root_.certificate.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, root_.key.get(), EVP_sha256());
}

std::string TestCA::CertificatePEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, root_.certificate.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // Copies the text first, since `data` points into memory that BIO_free releases.
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

Identity TestCA::Issue(const std::vector<std::string>& names) const {
  Identity leaf;
  leaf.key = NewKey();
  leaf.certificate = NewCertificate(names.empty() ? "server" : names.front(), leaf.key.get());
  X509* cert = leaf.certificate.get();
  X509_set_issuer_name(cert, X509_get_subject_name(root_.certificate.get()));
  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) alternatives += ",";
    alternatives += (IsAddress(name) ? "IP:" : "DNS:") + name;
  }
  if (!alternatives.empty()) AddExtension(cert, root_.certificate.get(), NID_subject_alt_name, alternatives);
  AddExtension(cert, root_.certificate.get(), NID_basic_constraints, "CA:FALSE");
  AddExtension(cert, root_.certificate.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert, root_.certificate.get(), NID_authority_key_identifier, "keyid");
  X509_sign(cert, root_.key.get(), EVP_sha256());
  return leaf;
}

}  // namespace mgmtserver
