#pragma once
// The Wi-Fi payload: one NetworkManager connection on the wireless interface, made with one
// nmcli "connection add" command and deleted again by the name stored at install.

#include <span>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "qenDuvoAgent/profile/payload.h"

namespace profile {

// Every "$", double quote, backslash and backquote preceded by a backslash: safe inside a
// double-quoted bash word.
std::string escapeSpecialCharacters(std::string_view text);

// The proxy auto-config script for a manual proxy with the comma-separated bypass patterns.
std::string createPACScript(std::string_view bypass, std::string_view address, std::string_view port);

class wifiHandler final : public profilePayload {
 public:
  std::string PayloadType;
  std::string SSID;  // also the connection name; escaped once the command is built
  std::string EncryptionType;
  std::string Password;  // secret
  std::string MakeActive;
  std::string IsHidden;
  std::string FactorAuth;
  std::string EAP;
  std::string SecondPhaseAuth;
  std::string Identity;
  std::string AnonymousIdentity;
  std::string EnterpriseUsername;
  std::string EnterprisePassword;  // secret
  std::string ProxyAddress;
  std::string ProxyPort;
  std::string ProxyPACURL;
  std::string ProxyState;
  std::string ProxyBypass;
  std::string PayloadCertificateUUID;
  std::string CAPayloadCertificateUUID;

  errorutil::Error install(databaseutil::IDBHandleFactory& store, configurationTool& tool) override;
  void load(const Characteristic& payload) override;
  std::span<const std::string_view> fieldKeys() const override;
  void loadFields(const PayloadFields& fields) override;
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override;
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override;
  void setupHandler(std::string_view payloadUUID) override;
  errorutil::Error uninstall(bool force, databaseutil::IDBHandleFactory& store, configurationTool& tool) override;

 private:
  void findTools();
  void buildInstallCommand(databaseutil::IDBHandleFactory& store);
  void append(std::string_view property, std::string_view value);
  void configCertificates(databaseutil::IDBHandleFactory& store);
  errorutil::Error run(payloadAction action, configurationTool& tool, std::string_view prefix);

  std::string Command;    // secret once built: it carries the keys
  std::string NMCLIPath;  // empty when nmcli is missing
  std::string payloadUUID;
  std::string ifName;  // empty without a wireless interface
};

}  // namespace profile
