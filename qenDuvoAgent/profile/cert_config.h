#pragma once
// Where certificates are placed on this platform family: the installation's "CertConfig.yml",
// a sequence of entries, each serving the families it lists ("*": every family outside the
// seven served by name).

#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"

namespace profile {

struct ConfigData {
  std::string certPath;        // receives an ordinary certificate
  std::string keyPath;         // receives the private key
  std::string caPath;          // receives a certificate-authority certificate
  std::string extension;       // of the certificate file, with its dot
  std::string certMode;        // chmod mode of the placed certificate
  std::string keyMode;         // chmod mode of the placed key
  std::string owner;           // user and group of the placed files
  std::string installCommand;  // run after a CA was placed
  std::string removeCommand;   // run after a CA was removed
};

struct CertSettings {
  ConfigData config;
  bool encryptPrivateKey = false;  // the first entry's, whichever entry serves the family
};

// The settings for `family` from the YAML text. Errors: "manageCerts: <parse error>",
// "getCertConfig: failed to find the configuration for <family or *>".
errorutil::Result<CertSettings> ParseCertConfig(std::string_view yaml, std::string family);

// The same from "CertConfig.yml" in the configuration directory; a file that cannot be read is
// "manageCerts: <read error>".
errorutil::Result<CertSettings> getCertConfig(std::string family);

}  // namespace profile
