#pragma once
// The certificate payload: stages the certificate (and a bundle's key) in the agent's
// certificate folder, places copies where the platform family keeps certificates, adds it to
// the users' NSS databases, and stores what it placed so that removal can undo it.

#include <span>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/profile/cert_config.h"
#include "qenDuvoAgent/profile/payload.h"

namespace profile {

// What is stored for an installed certificate payload, as JSON with these member names.
struct credentialVarData {
  std::string CertName;   // staged certificate file name: stem and extension
  std::string KeyName;    // staged key file name: stem and ".key"; empty without a key
  std::string Password;   // the bundle's password, in the clear here; stored concealed
  std::string Thumbprint;
  bool IsCA = false;
};

// The stored JSON; the password concealed, or stored empty (logged) when that fails.
std::string EncodeCredentialVarData(const credentialVarData& data);
// The stored JSON read back, the password still in its stored form. The reader's message is
// never passed on: it may quote the stored text.
errorutil::Result<credentialVarData> DecodeCredentialVarData(std::string_view text);

class credentialsHandler final : public profilePayload {
 public:
  std::string PayloadType;
  std::string CertType;  // "Cert" or "Pfx"
  std::string Source;
  std::string Name;  // the name as sent, then the file stem
  std::string Data;  // base64 of the DER certificate or the PKCS#12 bundle
  std::string Password;
  std::string Thumbprint;  // NSS nickname and the bundle's friendly name
  std::string Installable;
  std::string CertificateUUID;

  errorutil::Error install(databaseutil::IDBHandleFactory& store, configurationTool& tool) override;
  void load(const Characteristic& payload) override;
  std::span<const std::string_view> fieldKeys() const override;
  void loadFields(const PayloadFields& fields) override;
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override;
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override;
  void setupHandler(std::string_view payloadUUID) override;
  errorutil::Error uninstall(bool force, databaseutil::IDBHandleFactory& store, configurationTool& tool) override;

  // Turns the name as sent into the file stem: the "CN=" parts, blanks as "_", joined by "-",
  // double quotes as "_"; a name without one stays as it is. "/" and NUL become "_".
  void updateCertName();

 private:
  // The placement and removal lines for the script, from the loaded settings.
  std::string generateInstallCommand() const;
  std::string generateUninstallCommand() const;
  errorutil::Error initialize();
  errorutil::Error saveCerts();
  errorutil::Error saveCRT();
  errorutil::Error savePFX();
  errorutil::Error stage(const std::string& name, std::string_view content, bool forScript);
  void cleanupFiles();

  std::string Path;       // the agent's certificate folder
  std::string scriptDir;  // root's private folder with the script's inputs
  std::string Extension;
  std::string PasswordFile;
  std::string payloadUUID;
  std::string family;
  CertSettings settings;
  credentialVarData credVarData;  // what save stores
  bool IsCA = false;
};

}  // namespace profile
