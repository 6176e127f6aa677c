#pragma once
// What the certificate list tells of a certificate: PEM blocks, the subject as a
// distinguished-name string, the SHA-1 thumbprint and whether it can identify its holder.

#include <string>
#include <string_view>
#include <vector>

#include "commonUtils/errorutil/error.h"

namespace sampler {

struct PEMBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::string bytes;  // the decoded content
};

// Every PEM block of the text, in order; text around and between them is skipped, and a
// block that does not decode ends the list.
std::vector<PEMBlock> DecodePEMBlocks(std::string_view text);

// The block in PEM form: its label lines around base64 in lines of 64 characters.
std::string EncodePEM(const PEMBlock& block);

struct CertificateSummary {
  std::string subject;     // SERIALNUMBER, CN, OU, O, POSTALCODE, STREET, L, ST, C, then the rest
  std::string thumbprint;  // SHA-1 of the DER bytes, upper-case hexadecimal
  bool isIdentity = false;
};

// The summary of a DER-encoded X.509 certificate; bytes that are not one fail.
errorutil::Result<CertificateSummary> SummarizeCertificate(std::string_view der);

}  // namespace sampler
