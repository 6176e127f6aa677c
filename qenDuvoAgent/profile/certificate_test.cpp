#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <string>

#include "qenDuvoAgent/profile/cert_config.h"
#include "qenDuvoAgent/profile/cert_files.h"
#include "qenDuvoAgent/profile/cert_test_util.h"
#include "qenDuvoAgent/profile/certificate.h"

namespace profile {
namespace {

using testing::Certificates;

TEST(CertificateName, StemFromTheCommonNameParts) {
  const struct {
    const char* name;
    const char* stem;
  } cases[] = {
      {"CN=Corp Root CA,O=Example", "Corp_Root_CA"},
      {"CN=a, CN=b c", "a-b_c"},
      {"Device cert", "Device cert"},
      {"O=x, cn=lower", "O=x, cn=lower"},
      {"CN=say \"hi\"", "say__hi_"},
      {"", ""},
      // One file-name component, whatever the name holds.
      {"CN=../../etc/cron.d/evil", ".._.._etc_cron.d_evil"},
      {"../x", ".._x"},
      {"CN=..", ".."},  // refused when staging
  };
  for (const auto& c : cases) {
    credentialsHandler handler;
    handler.Name = c.name;
    handler.updateCertName();
    EXPECT_EQ(handler.Name, c.stem) << c.name;
  }
}

constexpr char kConfig[] = R"(
- encryptPrivateKey: true
  platformFamily: [rhel, fedora]
  Config: {certPath: /rhel/certs, extension: .pem}
- encryptPrivateKey: false
  platformFamily: [debian]
  Config: {certPath: /debian/certs, extension: .crt}
- platformFamily: ["*"]
  Config: {certPath: /generic, extension: .cer}
)";

TEST(CertConfig, PicksTheEntryForTheFamily) {
  const struct {
    const char* yaml;
    const char* family;
    const char* certPath;  // or the error
  } cases[] = {
      {kConfig, "debian", "/debian/certs"},
      {kConfig, "fedora", "/rhel/certs"},
      {kConfig, "arch", "/generic"},
      {kConfig, "Linux", "/generic"},
      {kConfig, "", "/generic"},
      {"- platformFamily: ['*']\n  Config: {certPath: /generic}\n", "debian",
       "getCertConfig: failed to find the configuration for debian"},
      {"- platformFamily: [debian]\n", "arch", "getCertConfig: failed to find the configuration for *"},
      {"certPath: /x\n", "debian", "manageCerts: not a sequence of entries"},
  };
  for (const auto& c : cases) {
    auto [settings, err] = ParseCertConfig(c.yaml, c.family);
    EXPECT_EQ(err ? err.Text() : settings.config.certPath, c.certPath) << c.family;
    // Only the first entry's flag counts, whichever entry serves.
    if (!err && std::string(c.yaml) == kConfig) {
      EXPECT_TRUE(settings.encryptPrivateKey) << c.family;
    }
  }
  EXPECT_TRUE(ParseCertConfig("- [unclosed\n", "debian").err.Text().starts_with("manageCerts: "));
}

TEST(CertificateFiles, OneCertificateAsPEM) {
  auto [ca, caErr] = ConvertCertificate(Certificates().caDER);
  ASSERT_FALSE(caErr) << caErr.Text();
  EXPECT_EQ(ca.pem, Certificates().caPEM);
  EXPECT_TRUE(ca.isCA);
  auto [leaf, leafErr] = ConvertCertificate(Certificates().leafDER);
  ASSERT_FALSE(leafErr) << leafErr.Text();
  EXPECT_FALSE(leaf.isCA);
  EXPECT_EQ(ConvertCertificate("garbage").err.Text(), "parsing the certificate: not one DER X.509 certificate");
  EXPECT_TRUE(ConvertCertificate(Certificates().caDER + "x").err);
}

std::string KeyIn(const std::string& pem, const char* password) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(password));
  BIO_free(bio);
  std::string out;
  if (key != nullptr) {
    BIO* plain = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(plain, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(plain, &data);  // sets data: it must run before data is read
    out.assign(data, static_cast<size_t>(size));
    BIO_free(plain);
  }
  EVP_PKEY_free(key);
  ERR_clear_error();
  return out;
}

TEST(CertificateFiles, BundlesModernAndLegacy) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "modern");
    auto [bundle, err] = ConvertBundle(testing::Bundle("s3cret", legacy), "s3cret", false, "AB12");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(bundle.certificates, Certificates().leafPEM + Certificates().caPEM);  // the leaf first
    EXPECT_TRUE(bundle.key.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(KeyIn(bundle.key, ""), Certificates().keyPEM);
    // The new bundle opens with the password and names the leaf by the thumbprint.
    ASSERT_FALSE(bundle.bundleErr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(bundle.bundle.data());
    PKCS12* again = d2i_PKCS12(nullptr, &bytes, static_cast<long>(bundle.bundle.size()));
    EVP_PKEY* key = nullptr;
    X509* leaf = nullptr;
    STACK_OF(X509)* chain = nullptr;
    ASSERT_EQ(PKCS12_parse(again, "s3cret", &key, &leaf, &chain), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(X509_alias_get0(leaf, nullptr)), "AB12");
    EXPECT_EQ(sk_X509_num(chain), 1);
    EVP_PKEY_free(key);
    X509_free(leaf);
    sk_X509_pop_free(chain, X509_free);
    PKCS12_free(again);
  }
}

TEST(CertificateFiles, EncryptedKeyOnlyWithAPassword) {
  auto [encrypted, err] = ConvertBundle(testing::Bundle("s3cret", false), "s3cret", true, "AB12");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(encrypted.key.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  EXPECT_EQ(KeyIn(encrypted.key, "s3cret"), Certificates().keyPEM);
  EXPECT_EQ(KeyIn(encrypted.key, "wrong"), "");

  auto [open, openErr] = ConvertBundle(testing::Bundle("", false, false), "", true, "AB12");
  ASSERT_FALSE(openErr) << openErr.Text();
  EXPECT_TRUE(open.key.starts_with("-----BEGIN PRIVATE KEY-----"));
  EXPECT_EQ(open.certificates, Certificates().leafPEM);
}

TEST(CertificateFiles, BadBundles) {
  EXPECT_TRUE(ConvertBundle(testing::Bundle("s3cret", false), "wrong", false, "x").err.Text().starts_with(
      "decoding the PKCS#12 bundle: "));
  EXPECT_TRUE(ConvertBundle("garbage", "", false, "x").err.Text().starts_with("decoding the PKCS#12 bundle: "));
}

TEST(CertificateRecord, PasswordStoredConcealedOnly) {
  // Decoding leaves a stored password as it is; it is revealed where it is used.
  auto [record, err] = DecodeCredentialVarData(
      R"({"CertName":"a.crt","KeyName":"a.key","Password":"{AES-CBC}00","Thumbprint":"T","IsCA":true})");
  ASSERT_FALSE(err);
  EXPECT_EQ(record.CertName, "a.crt");
  EXPECT_EQ(record.Password, "{AES-CBC}00");
  EXPECT_TRUE(record.IsCA);
  EXPECT_EQ(DecodeCredentialVarData("[1]").err.Text(), "decoding JSON: not a certificate record");
  EXPECT_EQ(DecodeCredentialVarData(R"({"CertName":1,"IsCA":"yes"})").value.CertName, "");
}

}  // namespace
}  // namespace profile
