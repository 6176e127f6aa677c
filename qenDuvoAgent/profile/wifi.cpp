/*
 * Configures WiFi connections by building an nmcli command line from a payload's fields and
 * running it in a root script. load or setupHandler sets the UUID and finds the interface and
 * nmcli; install then normalises some fields, builds Command and passes it to configure through
 * run. Install also leaves SSID in its escaped form, which save stores as the row's text and
 * uninstall later reads back to name the connection. So save belongs after install, and uninstall
 * before remove, which deletes that row.
 */
#include "qenDuvoAgent/profile/wifi.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/netinterfaces.h"
#include "datainterface/number.h"
#include "datainterface/paths.h"
#include "datainterface/secret.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/certificate.h"
#include "qenDuvoAgent/profile/document.h"
#include "qenDuvoAgent/profile/payload_fields.h"
#include "qenDuvoAgent/profile/scripts.h"

namespace profile {
namespace {

constexpr std::string_view kNoInterface = "no WiFi interface present on device";
constexpr std::string_view kNoNMCLI = "nmcli not present on device";

// Both loadFields and load fill the handler through this table. Some rows have two different
// names, such as ProxyPACURL and proxyPacUrl, so both must be kept exactly. The array size has to
// follow the number of rows: too small does not compile, too large leaves empty entries at the
// end.
constexpr std::array<PayloadField<wifiHandler>, 20> kWiFiFields = {{
    {"PayloadType", "", &wifiHandler::PayloadType},
    {"SSID_STR", "SSID_STR", &wifiHandler::SSID},
    {"EncryptionType", "EncryptionType", &wifiHandler::EncryptionType},
    {"Password", "Password", &wifiHandler::Password},
    {"MakeActive", "MakeActive", &wifiHandler::MakeActive, true},
    {"IsHidden", "IsHidden", &wifiHandler::IsHidden},
    {"FactorAuthentication", "FactorAuthentication", &wifiHandler::FactorAuth},
    {"EAP", "EAP", &wifiHandler::EAP, true},
    {"SecondPhaseAuth", "SecondPhaseAuth", &wifiHandler::SecondPhaseAuth, true},
    {"Identity", "Identity", &wifiHandler::Identity},
    {"AnonymousIdentity", "AnonymousIdentity", &wifiHandler::AnonymousIdentity},
    {"EnterpriseUsername", "EnterpriseUsername", &wifiHandler::EnterpriseUsername},
    {"EnterprisePassword", "EnterprisePassword", &wifiHandler::EnterprisePassword},
    {"ProxyAddress", "ProxyAddress", &wifiHandler::ProxyAddress},
    {"ProxyPort", "ProxyPort", &wifiHandler::ProxyPort},
    {"ProxyPACURL", "proxyPacUrl", &wifiHandler::ProxyPACURL},
    {"ProxyState", "proxyState", &wifiHandler::ProxyState},
    {"ProxyBypass", "ProxyBypass", &wifiHandler::ProxyBypass},
    {"PayloadCertificateUUID", "PayloadCertificateUUID", &wifiHandler::PayloadCertificateUUID},
    {"CAPayloadCertificateUUID", "CAPayloadCertificateUUID", &wifiHandler::CAPayloadCertificateUUID},
}};
constexpr auto kWiFiFieldKeys = FieldKeys(kWiFiFields);

// A double-quoted bash word.
std::string DoubleQuoted(std::string_view text) { return "\"" + escapeSpecialCharacters(text) + "\""; }

// True for text that escapeSpecialCharacters made: no special character without its backslash.
bool IsEscaped(std::string_view text) {
  // A backslash consumes the character behind it, so pairs are judged together: a\$b passes, a$b
  // fails at the bare dollar sign, and a\b fails because b never gets a backslash. A backslash at
  // the very end fails too, as it would escape the closing quote.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size() || std::string_view("$\"\\`").find(text[i]) == std::string_view::npos) return false;
    } else if (std::string_view("$\"`").find(text[i]) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Takes the first interface whose name begins with "wl", such as wlan0 or wlp2s0, in the order
// they are listed. An empty result stands for both a failed listing and no match.
std::string getIFName() {
  auto [interfaces, err] = datainterface::ListNetInterfaces();
  if (err) {
    logger::E("getIFName: {}", errorutil::Wrap("listing the interfaces", err));
    return {};
  }
  for (const auto& interface : interfaces) {
    if (interface.name.size() >= 2 && interface.name.starts_with("wl")) return interface.name;
  }
  return {};
}

// Returns an empty string both when the search fails and when it finds nothing; the log tells the
// two apart.
std::string getNMCLIPath() {
  auto [path, err] = processutil::FindAppPath({"nmcli", "/usr/bin/nmcli"});
  if (err) {
    logger::E("getNMCLIPath: {}", err);
  } else if (path.empty()) {
    logger::E("getNMCLIPath: failed to find nmcli in PATH");
  }
  return err ? std::string() : path;
}

struct CertDetails {
  std::string certName, keyName, password;
};

// The files of a certificate payload stored under `uuid`; nothing when its row cannot be
// read or names no file of the certificate folder.
std::optional<CertDetails> getCertDetailsFromDB(const std::string& uuid, databaseutil::IDBHandleFactory& store) {
  constexpr std::string_view kPrefix = "wifiHandler.getCertDetailsFromDB";
  auto [row, readErr] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, uuid);
  if (readErr) {
    logger::E("{}: {}", kPrefix, readErr);
    return std::nullopt;
  }
  auto [record, decodeErr] = DecodeCredentialVarData(row.VarData);
  if (decodeErr) {
    logger::E("{}: {}", kPrefix, decodeErr);
    return std::nullopt;
  }
  // The names come from a stored row and are joined to the certificate folder, so each must be a
  // plain entry name. A certificate without a key is allowed, hence the exception for an empty
  // KeyName.
  if (!sysutil::IsEntryName(record.CertName) || (!record.KeyName.empty() && !sysutil::IsEntryName(record.KeyName))) {
    logger::E("{}: the certificate payload {} names no certificate file", kPrefix, uuid);
    return std::nullopt;
  }
  auto [password, revealErr] = datainterface::RevealSecret(record.Password);
  // A password that cannot be decrypted is logged without dropping the files, as the CA option
  // needs just the certificate name.
  if (revealErr) logger::E("{}: decrypting the password: {}", kPrefix, revealErr);
  return CertDetails{record.CertName, record.KeyName, password};
}

// Empty names the folder itself.
std::string CertsPath(std::string_view name) { return errorutil::JoinPath({datainterface::GetDuvoCertsPath(), name}); }

}  // namespace

// Puts a backslash before the four characters that stay special between double quotes in bash. It
// is not repeatable: a$b becomes a\$b, and a second call would make that a\\\$b, so text must be
// escaped exactly once.
std::string escapeSpecialCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '$' || c == '"' || c == '\\' || c == '`') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string createPACScript(std::string_view bypass, std::string_view address, std::string_view port) {
  std::string block;
  // An empty list, or one that begins with a comma, gives no bypass block, and every host goes to
  // the proxy.
  if (!bypass.empty() && bypass.front() != ',') {
    std::string clauses;
    // For "a.com, b.com" the first comma is at 5, giving "a.com", and start moves to 6; the second
    // piece loses its leading space and ends at the text's size, 12. The two become clauses joined
    // by " || ". Using <= lets a trailing comma produce one last, empty piece.
    for (size_t start = 0; start <= bypass.size();) {
      const size_t comma = std::min(bypass.find(',', start), bypass.size());
      std::string_view piece = bypass.substr(start, comma - start);
      if (piece.starts_with(' ')) piece.remove_prefix(1);
      if (!clauses.empty()) clauses += " || ";
      clauses += fmt::format("(shExpMatch(host, \"{}\"))", piece);
      start = comma + 1;
    }
    block = fmt::format("\n\tif {}\n\t{{\n\t\treturn \"DIRECT\";\n\t}}\n", clauses);
  }
  // Doubled braces print as single ones in fmt. The result still holds raw double quotes, so it
  // has to be escaped by append before it enters the command.
  return fmt::format("function FindProxyForURL(url, host) {{\n\n\t{}\n\n\treturn \"PROXY {}:{}; DIRECT\"\n}}", block,
                     address, port);
}

void wifiHandler::findTools() {
  ifName = getIFName();
  NMCLIPath = getNMCLIPath();
}

// findTools looks at the device each time a handler is set up, so the interface and nmcli path are
// never taken from the payload.
void wifiHandler::load(const Characteristic& payload) {
  payloadUUID = payload.UUID;
  findTools();
  LoadParms(*this, kWiFiFields, payload.Parms);
}

std::span<const std::string_view> wifiHandler::fieldKeys() const { return kWiFiFieldKeys; }

// Sets just the payload fields. The UUID, interface and nmcli path have to come from setupHandler,
// or install stops at the empty ifName.
void wifiHandler::loadFields(const PayloadFields& fields) { LoadValues(*this, kWiFiFields, fields); }

void wifiHandler::setupHandler(std::string_view uuid) {
  payloadUUID = uuid;
  findTools();
}

// The value is escaped and quoted here, so callers pass it raw; the property name goes in as it is
// and must be a fixed name. Call it only after Command has its "--", behind which nmcli expects
// property settings.
void wifiHandler::append(std::string_view property, std::string_view value) {
  Command += fmt::format(" {} {}", property, DoubleQuoted(value));
}

// A certificate whose row cannot be used is logged by the lookup and its options are left out; the
// command is still built and run.
void wifiHandler::configCertificates(databaseutil::IDBHandleFactory& store) {
  if (!CAPayloadCertificateUUID.empty()) {
    if (auto ca = getCertDetailsFromDB(CAPayloadCertificateUUID, store)) append("802-1x.ca-cert", CertsPath(ca->certName));
  }
  if (!PayloadCertificateUUID.empty()) {
    if (auto client = getCertDetailsFromDB(PayloadCertificateUUID, store)) {
      append("802-1x.client-cert", CertsPath(client->certName));
      append("802-1x.private-key", CertsPath(client->keyName));
      append("802-1x.private-key-password", client->password);
    }
  }
}

void wifiHandler::buildInstallCommand(databaseutil::IDBHandleFactory& store) {
  // Overwrites the member on purpose for the later steps: run puts it between the template's
  // double quotes and save stores it. Because escaping twice changes the name, this method must
  // run once per loaded SSID.
  SSID = escapeSpecialCharacters(SSID);
  // SSID is already escaped, so it gets plain quotes, while the path and interface are still raw
  // and go through DoubleQuoted. The connection name equals the SSID, which is how uninstall finds
  // it again.
  Command = fmt::format("{} connection add type wifi ifname {} con-name \"{}\" ssid \"{}\" --", DoubleQuoted(NMCLIPath),
                        DoubleQuoted(ifName), SSID, SSID);
  if (ParseBool(IsHidden).value) append("wifi.hidden", "yes");

  if (EncryptionType == "EAP") {
    append("wifi-sec.proto", "rsn");
    append("wifi-sec.key-mgmt", "wpa-eap");
  } else if (EncryptionType == "WPA" && !Password.empty()) {
    append("wifi-sec.proto", "rsn");
    append("wifi-sec.key-mgmt", "wpa-psk");
    append("wifi-sec.psk", Password);
  }
  if (EncryptionType == "EAP" && !EAP.empty()) append("802-1x.eap", EAP);

  if (!FactorAuth.empty()) {
    auto [factors, err] = datainterface::ParseInt32(FactorAuth);
    if (err) {
      logger::E("configSecondPhaseAuth: {}", err);
    } else if (factors >= 2 && !SecondPhaseAuth.empty()) {
      append("802-1x.phase2-auth", SecondPhaseAuth);
    }
  }

  // With tls the identity comes from Identity, otherwise from EnterpriseUsername. The two
  // conditions exclude each other, so 802-1x.identity is set at most once. The comparison relies
  // on install having lower-cased EAP.
  if (EAP == "tls" && !Identity.empty()) append("802-1x.identity", Identity);
  if (!AnonymousIdentity.empty()) append("802-1x.anonymous-identity", AnonymousIdentity);
  if (EAP != "tls" && !EnterpriseUsername.empty()) {
    append("802-1x.identity", EnterpriseUsername);
    append("802-1x.password", EnterprisePassword);
  }

  if (ProxyState == "0") {
    append("proxy.method", "none");
  } else if (ProxyState == "1") {
    // NetworkManager takes a PAC script only with the automatic proxy method.
    append("proxy.method", "auto");
    append("proxy.pac-script", "js://" + createPACScript(ProxyBypass, ProxyAddress, ProxyPort));
  } else if (ProxyState == "2") {
    append("proxy.method", "auto");
    append("proxy.pac-url", ProxyPACURL);
  }

  // Comes last but still only extends Command; nothing has been executed yet.
  configCertificates(store);
}

errorutil::Error wifiHandler::run(payloadAction action, configurationTool& tool, std::string_view prefix) {
  // MakeActive and NMCLIPath are raw and get quoted by the filler. Command and SSID are Verbatim
  // because they were escaped while being built; quoting them again would turn the command into
  // one word. The uninstall template uses only Command, and the extra fields do no harm there.
  const TemplateData data = {{"MakeActive", {MakeActive}},
                             {"Command", {Command, Insert::Verbatim}},
                             {"NMCLIPath", {NMCLIPath}},
                             {"SSID", {SSID, Insert::Verbatim}}};
  auto [status, err] = configure(data, payloadType::WiFi, action, payloadUUID, false, {}, tool);
  if (err) return errorutil::Wrap(prefix, err);
  // configure reports a status without judging it, so a script that ended with, say, 1 and no
  // error is turned into a failure here.
  if (status != 0) return errorutil::Errorf(prefix, "got exit status: {}", status);
  return {};
}

errorutil::Error wifiHandler::install(databaseutil::IDBHandleFactory& store, configurationTool& tool) {
  constexpr std::string_view kPrefix = "wifiHandler.install";
  const logger::Trace trace(kPrefix);
  // The missing tools are reported as an event as well as an error, and before any field is
  // changed.
  if (ifName.empty()) {
    tool.AddEventMsg(kNoInterface);
    return errorutil::Errorf(kPrefix, "{}", kNoInterface);
  }
  if (NMCLIPath.empty()) {
    tool.AddEventMsg(kNoNMCLI);
    return errorutil::Errorf(kPrefix, "{}", kNoNMCLI);
  }
  // Must precede the building of the command: the script activates the connection only for exactly
  // "true", and EAP is compared with "tls", so "True" or "TLS" would otherwise take the wrong
  // branch.
  LowerCase(MakeActive);
  LowerCase(EAP);
  LowerCase(SecondPhaseAuth);
  buildInstallCommand(store);
  return run(payloadAction::Install, tool, kPrefix);
}

errorutil::Error wifiHandler::uninstall(bool, databaseutil::IDBHandleFactory& store, configurationTool& tool) {
  constexpr std::string_view kPrefix = "wifiHandler.uninstall";
  const logger::Trace trace(kPrefix);
  // Without a wireless interface this counts as done, unlike install, so removing the profile is
  // not held up by absent hardware.
  if (ifName.empty()) return {};
  if (NMCLIPath.empty()) {
    tool.AddEventMsg(kNoNMCLI);
    return errorutil::Errorf(kPrefix, "{}", kNoNMCLI);
  }
  // Needs the row that save wrote, so it has to run before remove.
  auto [row, err] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, payloadUUID);
  if (err) return errorutil::Wrap(kPrefix, err);
  // The row is the service account's to change: only a name this handler escaped goes into
  // root's script.
  if (!IsEscaped(row.VarData)) return errorutil::Errorf(kPrefix, "stored connection name is not escaped");
  SSID = row.VarData;
  // The name goes between plain quotes because it is already escaped; DoubleQuoted would escape it
  // again and nmcli would look for a different connection.
  Command = fmt::format("{} connection delete \"{}\"", DoubleQuoted(NMCLIPath), SSID);
  logger::D("wifiHandler.uninstall command: {}", Command);
  return run(payloadAction::Uninstall, tool, kPrefix);
}

errorutil::Error wifiHandler::save(std::string_view profileID, databaseutil::IDBHandleFactory& store) {
  constexpr std::string_view kPrefix = "wifiHandler.save";
  const logger::Trace trace(kPrefix);
  // SSID must be the escaped form left by install. A raw name such as a$b would be stored without
  // complaint, but uninstall would then refuse it.
  const databaseutil::PayloadInfo row{payloadUUID, std::string(profileID), std::string(kWiFiPayloadType), SSID};
  return errorutil::Wrap(kPrefix, store.Insert(row));
}

errorutil::Error wifiHandler::remove(databaseutil::IDBHandleFactory& store) {
  constexpr std::string_view kPrefix = "wifiHandler.remove";
  const logger::Trace trace(kPrefix);
  return errorutil::Wrap(kPrefix, store.Delete(payloadUUID));
}

}  // namespace profile
