#include "qenDuvoAgent/profile/cert_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace profile {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using AlgPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
using ConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS_free>>;
struct StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using ChainPtr = std::unique_ptr<STACK_OF(X509), StackDeleter>;

constexpr int kKeyIterations = 10000;
constexpr int kSaltLength = 8;

// The oldest queued OpenSSL error, and the queue emptied.
std::string OpenSSLError() {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

errorutil::Error StepFailed(std::string_view step) { return errorutil::Errorf(step, "{}", OpenSSLError()); }

// Legacy bundles are encrypted with RC2 or 3DES, which OpenSSL 3 keeps in its legacy provider.
void LoadLegacyProvider() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();
  });
}

std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

errorutil::Result<std::string> CertificatePEM(X509* certificate) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {{}, StepFailed("PEM encoding")};
  return {Drain(bio.get()), {}};
}

std::string NameDER(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int size = i2d_X509_NAME(name, &der);
  if (size <= 0) return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

bool IsSelfIssuedCA(X509* certificate) {
  const std::string issuer = NameDER(X509_get_issuer_name(certificate));
  if (issuer.empty() || issuer != NameDER(X509_get_subject_name(certificate))) return false;
  const ConstraintsPtr constraints(
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr)));
  ERR_clear_error();
  return constraints && constraints->ca != 0;
}

errorutil::Result<std::string> KeyPEM(EVP_PKEY* key, const std::string& password, bool encrypt) {
  constexpr std::string_view kStep = "converting to PKCS#8";
  const P8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return {{}, StepFailed(kStep)};
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {{}, StepFailed("PEM encoding")};
  if (!encrypt || password.empty()) {
    if (PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio.get(), info.get()) != 1) return {{}, StepFailed("PEM encoding")};
    return {Drain(bio.get()), {}};
  }
  AlgPtr algorithm(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kKeyIterations, nullptr, kSaltLength, nullptr, NID_hmacWithSHA256));
  if (!algorithm) return {{}, StepFailed(kStep)};
  // On success the encrypted key owns the algorithm.
  const SigPtr encrypted(PKCS8_set0_pbe(password.c_str(), static_cast<int>(password.size()), info.get(), algorithm.get()));
  if (!encrypted) return {{}, StepFailed(kStep)};
  algorithm.release();
  if (PEM_write_bio_PKCS8(bio.get(), encrypted.get()) != 1) return {{}, StepFailed("PEM encoding")};
  return {Drain(bio.get()), {}};
}

errorutil::Result<std::string> EncodeBundle(EVP_PKEY* key, X509* leaf, STACK_OF(X509) * chain, const std::string& password,
                                            const std::string& friendlyName) {
  // The local key id of the key and the leaf is the leaf's SHA-1 digest.
  const PKCS12Ptr bundle(PKCS12_create(password.c_str(), friendlyName.c_str(), key, leaf, chain, 0, 0, 0, 0, 0));
  if (!bundle) return {{}, StepFailed("encoding the PKCS#12 bundle")};
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || i2d_PKCS12_bio(bio.get(), bundle.get()) != 1) return {{}, StepFailed("encoding the PKCS#12 bundle")};
  return {Drain(bio.get()), {}};
}

}  // namespace

errorutil::Result<PEMCertificate> ConvertCertificate(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const X509Ptr certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  if (!certificate || bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return {{}, errorutil::Errorf("parsing the certificate", "not one DER X.509 certificate")};
  }
  auto [pem, err] = CertificatePEM(certificate.get());
  if (err) return {{}, err};
  return {{std::move(pem), IsSelfIssuedCA(certificate.get())}, {}};
}

errorutil::Result<PEMBundle> ConvertBundle(std::string_view pfx, const std::string& password, bool encryptKey,
                                           const std::string& friendlyName) {
  LoadLegacyProvider();
  constexpr std::string_view kDecoding = "decoding the PKCS#12 bundle";
  const auto* bytes = reinterpret_cast<const unsigned char*>(pfx.data());
  const PKCS12Ptr bundle(d2i_PKCS12(nullptr, &bytes, static_cast<long>(pfx.size())));
  if (!bundle) return {{}, StepFailed(kDecoding)};
  EVP_PKEY* rawKey = nullptr;
  X509* rawLeaf = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  const int parsed = PKCS12_parse(bundle.get(), password.c_str(), &rawKey, &rawLeaf, &rawChain);
  const KeyPtr key(rawKey);
  const X509Ptr leaf(rawLeaf);
  const ChainPtr chain(rawChain);
  if (parsed != 1) return {{}, StepFailed(kDecoding)};
  if (!key || !leaf) return {{}, errorutil::Errorf(kDecoding, "the bundle holds no key and certificate")};

  PEMBundle result;
  auto keyPEM = KeyPEM(key.get(), password, encryptKey);
  if (keyPEM.err) return {{}, keyPEM.err};
  result.key = std::move(keyPEM.value);
  auto leafPEM = CertificatePEM(leaf.get());
  if (leafPEM.err) return {{}, leafPEM.err};
  result.certificates = std::move(leafPEM.value);
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    auto [pem, chainErr] = CertificatePEM(sk_X509_value(chain.get(), i));
    if (chainErr) return {{}, chainErr};
    result.certificates += pem;
  }
  auto encoded = EncodeBundle(key.get(), leaf.get(), chain.get(), password, friendlyName);
  result.bundle = std::move(encoded.value);
  result.bundleErr = encoded.err;
  return {std::move(result), {}};
}

}  // namespace profile
