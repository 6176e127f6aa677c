#include "qenDuvoAgent/profile/certificate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commonUtils/cryptoutil/encoding.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/tempfolder.h"
#include "commonUtils/jsonutil/jsonutil.h"
#include "commonUtils/sysutil/safe_path.h"
#include "datainterface/hostfacts.h"
#include "datainterface/paths.h"
#include "datainterface/secret.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/cert_files.h"
#include "qenDuvoAgent/profile/payload_fields.h"
#include "qenDuvoAgent/profile/scripts.h"

namespace profile {
namespace {

// Payloads of parallel profiles share the staged files, the placed copies and the NSS
// databases: one install or removal at a time, from staging to clean-up.
std::mutex gCertificateMutex;

constexpr std::array<PayloadField<credentialsHandler>, 9> kCertFields = {{
    {"PayloadType", "", &credentialsHandler::PayloadType},
    {"CertificateType", "CertificateType", &credentialsHandler::CertType},
    {"CertificateSource", "CertificateSource", &credentialsHandler::Source},
    {"CertificateName", "CertificateName", &credentialsHandler::Name},
    {"CertificateData", "CertificateData", &credentialsHandler::Data},
    {"CertificatePassword", "CertificatePassword", &credentialsHandler::Password},
    {"CertificateThumbprint", "CertificateThumbprint", &credentialsHandler::Thumbprint},
    {"CertificateInstallable", "CertificateInstallable", &credentialsHandler::Installable},
    {"CertificateUUID", "", &credentialsHandler::CertificateUUID},
}};
constexpr auto kCertFieldKeys = FieldKeys(kCertFields);

std::string Join(std::string_view directory, std::string_view name) { return errorutil::JoinPath({directory, name}); }

std::string Quoted(std::initializer_list<std::string_view> words) {
  std::string line;
  for (const auto word : words) {
    if (!line.empty()) line += ' ';
    line += ShellQuote(word);
  }
  return line;
}

// Made or emptied through the root-safe interface (no link, a regular file, the mode set
// through the descriptor); empty content makes an empty file.
errorutil::Error WriteStaged(const std::string& path, std::string_view content, filesystemutil::FileOwner* owner) {
  auto [file, err] = filesystemutil::CreateFile(path, true, true, 0600, owner);
  if (err) {
    logger::E("credentialsHandler.saveCerts: {}", err);
    return err;
  }
  if (auto [written, writeErr] = sysutil::WriteAll(file.Fd(), content); writeErr) {
    return errorutil::Errorf("writing the file", "{}: {}", path, writeErr);
  }
  return file.Close();
}

std::string JSONText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string EncodeCredentialVarData(const credentialVarData& data) {
  std::string password;
  if (!data.Password.empty()) {
    auto [concealed, err] = datainterface::ConcealSecret(data.Password);
    if (err) logger::E("credentialsHandler.save: encrypting the password: {}", err);
    password = std::move(concealed);
  }
  nlohmann::ordered_json object = {{"CertName", data.CertName},
                                   {"KeyName", data.KeyName},
                                   {"Password", password},
                                   {"Thumbprint", data.Thumbprint},
                                   {"IsCA", data.IsCA}};
  return jsonutil::Encode(object);
}

errorutil::Result<credentialVarData> DecodeCredentialVarData(std::string_view text) {
  const auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return {{}, errorutil::Errorf("decoding JSON", "not a certificate record")};
  credentialVarData data{JSONText(object, "CertName"), JSONText(object, "KeyName"), JSONText(object, "Password"),
                         JSONText(object, "Thumbprint")};
  const auto isCA = object.find("IsCA");
  data.IsCA = isCA != object.end() && isCA->is_boolean() && isCA->get<bool>();
  return {std::move(data), {}};
}

void credentialsHandler::load(const Characteristic& payload) {
  payloadUUID = payload.UUID;
  LoadParms(*this, kCertFields, payload.Parms);
}

std::span<const std::string_view> credentialsHandler::fieldKeys() const { return kCertFieldKeys; }

void credentialsHandler::loadFields(const PayloadFields& fields) { LoadValues(*this, kCertFields, fields); }

void credentialsHandler::setupHandler(std::string_view uuid) { payloadUUID = uuid; }

void credentialsHandler::updateCertName() {
  if (Name.empty()) return;
  std::string stem;
  for (size_t start = 0; start <= Name.size();) {
    const size_t comma = std::min(Name.find(',', start), Name.size());
    std::string_view part = std::string_view(Name).substr(start, comma - start);
    if (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with("CN=")) {
      if (!stem.empty()) stem += '-';
      for (char c : part.substr(3)) stem += c == ' ' ? '_' : c;
    }
    start = comma + 1;
  }
  if (!stem.empty()) {
    for (char& c : stem) {
      if (c == '"') c = '_';
    }
    Name = std::move(stem);
  }
  // The stem is one file-name component.
  for (char& c : Name) {
    if (c == '/' || c == '\0') c = '_';
  }
}

errorutil::Error credentialsHandler::initialize() {
  Path = datainterface::GetDuvoCertsPath();
  updateCertName();
  family = datainterface::PlatformFamily();
  auto [found, err] = getCertConfig(family);
  if (err) return err;
  settings = std::move(found);
  return {};
}

errorutil::Error credentialsHandler::stage(const std::string& name, std::string_view content, bool forScript) {
  filesystemutil::FileOwner root{static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()), {}};
  if (auto err = WriteStaged(Join(scriptDir, name), content, &root)) return err;
  if (forScript) return {};
  return WriteStaged(Join(Path, name), content, nullptr);
}

errorutil::Error credentialsHandler::saveCerts() {
  constexpr std::string_view kPrefix = "credentialsHandler.saveCerts";
  if (CertType != "Cert" && CertType != "Pfx") return errorutil::Errorf(kPrefix, "undefined cert type: {}", CertType);
  Extension = settings.config.extension;
  if (Name == "." || Name == ".." || !sysutil::IsEntryName(Name + Extension)) {
    return errorutil::Errorf(kPrefix, "certificate name is not a file name: {}", Name);
  }
  return errorutil::Wrap(kPrefix, CertType == "Cert" ? saveCRT() : savePFX());
}

errorutil::Error credentialsHandler::saveCRT() {
  constexpr std::string_view kPrefix = "credentialsHandler.saveCRT";
  const logger::Trace trace(kPrefix);
  auto [der, decodeErr] = cryptoutil::Base64Decode(Data);
  if (decodeErr) return errorutil::Wrap(kPrefix, decodeErr);
  auto [certificate, err] = ConvertCertificate(der);
  if (err) return errorutil::Wrap(kPrefix, err);
  const std::string certName = Name + Extension;
  if (auto writeErr = stage(certName, certificate.pem, false)) return errorutil::Wrap(kPrefix, writeErr);
  IsCA = certificate.isCA;
  credVarData.CertName = certName;
  return {};
}

errorutil::Error credentialsHandler::savePFX() {
  constexpr std::string_view kPrefix = "credentialsHandler.savePFX";
  const logger::Trace trace(kPrefix);
  auto [pfx, decodeErr] = cryptoutil::Base64Decode(Data);
  if (decodeErr) return errorutil::Wrap(kPrefix, decodeErr);
  auto [bundle, err] = ConvertBundle(pfx, Password, settings.encryptPrivateKey, Thumbprint);
  if (err) return errorutil::Wrap(kPrefix, err);
  const std::string keyName = Name + ".key";
  const std::string certName = Name + Extension;
  if (auto writeErr = stage(keyName, bundle.key, false)) return errorutil::Errorf(kPrefix, "key: {}", writeErr);
  if (auto writeErr = stage(certName, bundle.certificates, false)) return errorutil::Errorf(kPrefix, "cert: {}", writeErr);

  // Without the bundle the script stops with "pfx cert missing".
  if (bundle.bundleErr) {
    logger::W("credentialsHandler.savePFX: failed to Encode With Friendly Name {}", bundle.bundleErr);
  } else if (bundle.bundle.empty()) {
    logger::W("credentialsHandler.savePFX: {}", errorutil::Wrap("saveCertFile", errorutil::ErrEmptyArguments));
  } else if (auto bundleErr = stage(Name + ".pfx", bundle.bundle, true)) {
    logger::W("credentialsHandler.savePFX: {}", errorutil::Errorf("savePFXFile", "failed to save file: {}", bundleErr));
  } else {
    PasswordFile = Join(scriptDir, "password");
    // pk12util takes the file's first line and refuses an empty file: the line feed lets an
    // empty password import too.
    if (auto passwordErr = stage("password", Password + "\n", true)) {
      logger::W("credentialsHandler.savePFX: {}", passwordErr);
    }
  }
  credVarData.CertName = certName;
  credVarData.KeyName = keyName;
  credVarData.Password = Password;
  return {};
}

std::string credentialsHandler::generateInstallCommand() const {
  const ConfigData& config = settings.config;
  const std::string owner = config.owner + ":" + config.owner;
  std::vector<std::string> lines;
  const auto place = [&](const std::string& name, const std::string& destination, const std::string& mode) {
    lines.push_back("cp -- " + Quoted({Join(scriptDir, name), destination}) + " || return 1");
    lines.push_back("chown -- " + Quoted({owner, destination}) + " || return 1");
    lines.push_back("chmod -- " + Quoted({mode, destination}) + " || return 1");
  };
  place(credVarData.CertName, Join(IsCA ? config.caPath : config.certPath, credVarData.CertName), config.certMode);
  if (!IsCA && !credVarData.KeyName.empty()) {
    place(credVarData.KeyName, Join(config.keyPath, credVarData.KeyName), config.keyMode);
  }
  if (IsCA && !config.installCommand.empty()) lines.push_back(config.installCommand + " || return 1");
  std::string command;
  for (const auto& line : lines) command += (command.empty() ? "" : "\n\t") + line;
  return command;
}

std::string credentialsHandler::generateUninstallCommand() const {
  const ConfigData& config = settings.config;
  if (IsCA) {
    std::string command = "rm -f -- " + Quoted({Join(config.caPath, credVarData.CertName)});
    if (!config.removeCommand.empty()) command += "\n\t" + config.removeCommand;
    return command;
  }
  std::string command = "rm -f -- " + Quoted({Join(config.certPath, credVarData.CertName)});
  if (!credVarData.KeyName.empty()) command += "\n\trm -f -- " + Quoted({Join(config.keyPath, credVarData.KeyName)});
  return command;
}

void credentialsHandler::cleanupFiles() {
  for (const auto& name : {Name + ".crt", Name + Extension, Name + ".key"}) {
    if (!sysutil::IsEntryName(name)) continue;
    if (auto err = sysutil::RemoveEntry(Join(Path, name))) logger::E("cleanupFiles: {}", err);
  }
}

errorutil::Error credentialsHandler::install(databaseutil::IDBHandleFactory&, configurationTool& tool) {
  constexpr std::string_view kPrefix = "credentialsHandler.install";
  const std::lock_guard lock(gCertificateMutex);
  const logger::Trace trace(kPrefix);
  if (auto err = initialize()) {
    tool.AddEventMsg("failed to find cert config for " + family);
    return errorutil::Wrap(kPrefix, err);
  }
  // Root's own folder for what the script reads: the service account can change anything in
  // the certificate folder at any time, so root never reads from there by path. Users can pass
  // through it (never list it) to the copies made for them by the script.
  const auto [folder, folderErr] = filesystemutil::TempFolder::MakeIn("/tmp", "qen-cert.");
  if (!folderErr && chmod(folder.Path().c_str(), 0711) != 0) {
    logger::E("credentialsHandler: setting the mode of {}", folder.Path());
  }
  scriptDir = folder.Path();
  errorutil::Error err;
  if (scriptDir.empty()) err = errorutil::Errorf(kPrefix, "making the script folder failed");
  if (!err) err = saveCerts();
  if (err) {
    tool.AddEventMsg("failed to parse/save certificate");
    cleanupFiles();
    return errorutil::Wrap(kPrefix, err);
  }
  const TemplateData data = {{"Command", {generateInstallCommand(), Insert::Verbatim}},
                             {"Path", {scriptDir}},
                             {"Name", {Name}},
                             {"Extension", {Extension}},
                             {"Thumbprint", {Thumbprint}},
                             {"CertType", {CertType}},
                             {"PasswordFile", {PasswordFile}}};
  auto [status, configureErr] =
      configure(data, payloadType::Certificate, payloadAction::Install, payloadUUID, false, {}, tool);
  if (configureErr) {
    cleanupFiles();
    return errorutil::Wrap(kPrefix, configureErr);
  }
  if (status == 1) {
    cleanupFiles();
    return errorutil::Errorf(kPrefix, "got exit status: {}", status);
  }
  return {};
}

errorutil::Error credentialsHandler::save(std::string_view profileID, databaseutil::IDBHandleFactory& store) {
  constexpr std::string_view kPrefix = "credentialsHandler.save";
  const logger::Trace trace(kPrefix);
  credVarData.Thumbprint = Thumbprint;
  credVarData.IsCA = IsCA;
  const databaseutil::PayloadInfo row{payloadUUID, std::string(profileID), std::string(kCertificatePayloadType),
                                      EncodeCredentialVarData(credVarData)};
  return errorutil::Wrap(kPrefix, store.Insert(row));
}

errorutil::Error credentialsHandler::remove(databaseutil::IDBHandleFactory& store) {
  constexpr std::string_view kPrefix = "credentialsHandler.remove";
  const logger::Trace trace(kPrefix);
  return errorutil::Wrap(kPrefix, store.Delete(payloadUUID));
}

errorutil::Error credentialsHandler::uninstall(bool force, databaseutil::IDBHandleFactory& store,
                                               configurationTool& tool) {
  constexpr std::string_view kPrefix = "credentialsHandler.uninstall";
  const std::lock_guard lock(gCertificateMutex);
  const logger::Trace trace(kPrefix);
  if (auto err = initialize()) {
    tool.AddEventMsg("failed to find cert config for " + family);
    return errorutil::Wrap(kPrefix, err);
  }
  auto [row, readErr] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, payloadUUID);
  if (readErr) return errorutil::Wrap(kPrefix, readErr);
  auto [record, decodeErr] = DecodeCredentialVarData(row.VarData);
  if (decodeErr) return errorutil::Wrap(kPrefix, decodeErr);
  // The row is the service account's to change: its names must stay inside their folders.
  if (!sysutil::IsEntryName(record.CertName) || (!record.KeyName.empty() && !sysutil::IsEntryName(record.KeyName))) {
    return errorutil::Errorf(kPrefix, "stored file names are not file names: {}, {}", record.CertName, record.KeyName);
  }
  const size_t dot = record.CertName.rfind('.');
  Name = dot == std::string::npos ? record.CertName : record.CertName.substr(0, dot);
  Extension = settings.config.extension;
  Thumbprint = record.Thumbprint;
  IsCA = record.IsCA;
  credVarData = std::move(record);

  const TemplateData data = {{"Command", {generateUninstallCommand(), Insert::Verbatim}}, {"Thumbprint", {Thumbprint}}};
  auto [status, configureErr] =
      configure(data, payloadType::Certificate, payloadAction::Uninstall, payloadUUID, force, {}, tool);
  errorutil::Error err;
  if (configureErr) {
    err = errorutil::Wrap(kPrefix, configureErr);
    logger::E("configure error: {}", err);
  } else if (status == 1) {
    err = errorutil::Errorf(kPrefix, "got exit status: {}", status);
  }
  cleanupFiles();
  return err;
}

}  // namespace profile
