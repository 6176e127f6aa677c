/*
 * Turns PEM text into labelled byte blocks and back, and reduces a DER certificate to a subject
 * string, a thumbprint and an identity flag. A caller would normally decode the PEM first and pass
 * a block's bytes to the summary, which parses them once and hands the parsed certificate to the
 * helpers. OpenSSL's per-thread error queue is the state the functions share: failure paths empty
 * it so that a later error text does not report an old failure.
 */
#include "qenDuvoAgent/sampler/x509summary.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/cryptoutil/sha256.h"

namespace sampler {
namespace {

// The free function is a template argument, so the deleter holds no state and the pointer stays as
// small as a raw one.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;

void FreeOpenSSL(void* p) { OPENSSL_free(p); }

// The oldest error OpenSSL queued, as text; the queue is emptied.
std::string OpenSSLError() {
  const unsigned long code = ERR_get_error();
  // Drops the errors queued after the first, which would otherwise surface as the cause of a later
  // failure.
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The attributes written by name, in the order they are written.
struct NamedAttribute {
  int nid;
  std::string_view name;
};
// SubjectString loops over this table, so its order is the output order: an entry list C=US,
// O=Org, CN=host is written CN=host,O=Org,C=US.
constexpr NamedAttribute kNamed[] = {
    {NID_serialNumber, "SERIALNUMBER"}, {NID_commonName, "CN"},       {NID_organizationalUnitName, "OU"},
    {NID_organizationName, "O"},        {NID_postalCode, "POSTALCODE"}, {NID_streetAddress, "STREET"},
    {NID_localityName, "L"},            {NID_stateOrProvinceName, "ST"}, {NID_countryName, "C"},
};

bool IsNamed(int nid) {
  for (const auto& named : kNamed) {
    if (named.nid == nid) return true;
  }
  return false;
}

// A value with a backslash before , + " \ < > ; and before a leading or trailing blank and a
// leading "#".
std::string EscapeValue(std::string_view value) {
  std::string escaped;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool special = std::string_view(",+\"\\<>;").find(c) != std::string_view::npos;
    const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == value.size());
    if (special || edgeBlank || (c == '#' && i == 0)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Empty when the conversion fails, so such an attribute is still written by name, as in "CN=".
std::string UTF8Value(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return {};
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// The value's DER encoding (tag, length, content) in hexadecimal.
std::string DERHex(const ASN1_STRING* value) {
  // The ASN1_TYPE wrapper makes the encoding carry the value's own tag: a PrintableString "AB"
  // gives 13024142. It holds a copy, so freeing it leaves the certificate's value intact.
  ASN1_TYPE* type = ASN1_TYPE_new();
  if (type == nullptr || ASN1_TYPE_set1(type, ASN1_STRING_type(value), value) != 1) {
    ASN1_TYPE_free(type);
    ERR_clear_error();
    return {};
  }
  // Must start as null: i2d then allocates the buffer, which is freed below.
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_TYPE(type, &der);
  ASN1_TYPE_free(type);
  if (length < 0) {
    ERR_clear_error();
    return {};
  }
  std::string hex = cryptoutil::HexEncode(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
  FreeOpenSSL(der);
  return hex;
}

std::string DottedOID(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  // The final 1 asks for the numeric form even when OpenSSL knows a name for the object.
  OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  return text.data();
}

std::string SubjectString(const X509_NAME* name) {
  std::vector<std::string> attributes;
  const int count = X509_NAME_entry_count(name);
  for (const auto& named : kNamed) {
    std::string values;
    for (int i = 0; i < count; ++i) {
      const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
      if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != named.nid) continue;
      // Repeated attributes share one element: two OU entries A and B become OU=A+OU=B.
      if (!values.empty()) values += '+';
      values += fmt::format("{}={}", named.name, EscapeValue(UTF8Value(X509_NAME_ENTRY_get_data(entry))));
    }
    if (!values.empty()) attributes.push_back(std::move(values));
  }
  // Second pass for what the table lacks, in certificate order. An OID unknown to OpenSSL has
  // NID_undef, which is not in the table, so it lands here too.
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    if (IsNamed(OBJ_obj2nid(object))) continue;
    attributes.push_back(fmt::format("{}=#{}", DottedOID(object), DERHex(X509_NAME_ENTRY_get_data(entry))));
  }
  return fmt::format("{}", fmt::join(attributes, ","));
}

std::string CommonName(const X509_NAME* name) {
  // Starting at -1 searches from the first entry, so the first common name wins.
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  return UTF8Value(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// Digital signature or key encipherment; else client authentication or e-mail protection;
// else a common name.
bool IsIdentity(X509* certificate) {
  const uint32_t flags = X509_get_extension_flags(certificate);
  // The flag has to be tested first: without the extension OpenSSL reports all usage bits set, and
  // the mask would match. The extended usage below works the same way.
  if ((flags & EXFLAG_KUSAGE) != 0 &&
      (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT)) != 0) {
    return true;
  }
  if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & (XKU_SSL_CLIENT | XKU_SMIME)) != 0) {
    return true;
  }
  return !CommonName(X509_get_subject_name(certificate)).empty();
}

}  // namespace

std::vector<PEMBlock> DecodePEMBlocks(std::string_view text) {
  std::vector<PEMBlock> blocks;
  // The BIO reads the caller's memory in place, and the explicit length means the text needs no
  // terminating zero.
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    blocks.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))});
    FreeOpenSSL(name);
    FreeOpenSSL(header);
    FreeOpenSSL(data);
  }
  // The loop ends on a failed read even after the last good block, and that leaves an error
  // queued.
  ERR_clear_error();
  return blocks;
}

std::string EncodePEM(const PEMBlock& block) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), block.label.c_str(), "", reinterpret_cast<const unsigned char*>(block.bytes.data()),
                            static_cast<long>(block.bytes.size())) <= 0) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
  return std::string(data, static_cast<size_t>(length));
}

errorutil::Result<CertificateSummary> SummarizeCertificate(std::string_view der) {
  // d2i_X509 advances the pointer it is given; this separate one leaves `der` whole for the
  // thumbprint.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  if (!certificate) return {{}, errorutil::Errorf("parsing the certificate", "{}", OpenSSLError())};
  CertificateSummary summary;
  summary.subject = SubjectString(X509_get_subject_name(certificate.get()));
  summary.thumbprint = cryptoutil::UpperHexSha1(der);
  summary.isIdentity = IsIdentity(certificate.get());
  return {std::move(summary), {}};
}

}  // namespace sampler
