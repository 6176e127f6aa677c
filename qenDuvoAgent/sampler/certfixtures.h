#pragma once
// Certificates made by the openssl program for the certificate-list tests, and what openssl
// itself tells of them; the output of other programs the tests compare with.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonUtils/processutil/process.h"
#include "tests/support/files.h"

namespace sampler::testing {

// The standard output of the program, without its last line feed; a failed run fails the test.
inline std::string Output(const std::string& program, const std::vector<std::string>& args) {
  processutil::Process process;
  process.AppPath = program;
  process.Args = args;
  auto [out, errOut, err, exitCode] = process.Run();
  EXPECT_FALSE(err) << program << ": " << err.Text() << "\n" << errOut;
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

inline std::string OpenSSL(const std::vector<std::string>& args) { return Output("openssl", args); }

// A self-signed certificate in `folder`/`name`.crt with its key in `name`.key; `subject` as
// openssl's -subj takes it ("/CN=x/O=y", "" for none), each of `extensions` as -addext takes it.
inline std::string MakeCertificate(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& subject, const std::vector<std::string>& extensions = {}) {
  const std::string certificate = (folder / (name + ".crt")).string();
  std::vector<std::string> args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                   "-days", "30", "-subj", subject.empty() ? "/" : subject,
                                   "-keyout", (folder / (name + ".key")).string(), "-out", certificate};
  for (const auto& extension : extensions) {
    args.push_back("-addext");
    args.push_back(extension);
  }
  OpenSSL(args);
  return certificate;
}

// openssl's SHA-1 fingerprint of the certificate file, without the colons.
inline std::string OpenSSLThumbprint(const std::string& certificate) {
  std::string out = OpenSSL({"x509", "-in", certificate, "-noout", "-fingerprint", "-sha1"});
  out = out.substr(out.find('=') + 1);
  std::erase(out, ':');
  return out;
}

// openssl's RFC 2253 subject (last attribute first).
inline std::string OpenSSLSubject(const std::string& certificate) {
  const std::string out = OpenSSL({"x509", "-in", certificate, "-noout", "-subject", "-nameopt", "RFC2253"});
  return out.substr(out.find('=') + 1);
}

}  // namespace sampler::testing
