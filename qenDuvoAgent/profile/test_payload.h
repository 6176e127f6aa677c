#pragma once
// A payload type for the engine's tests. Its scripts are one line each, "install <uuid>" or
// "uninstall <uuid>", prefixed by "fail " when the payload is told to fail; the tool records
// every script in a journal and fails the ones that begin with "fail".

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "qenDuvoAgent/profile/payload.h"
#include "qenDuvoAgent/profile/scripts.h"

namespace profile::testing {

inline constexpr char kTestPayloadType[] = "test.payload";

class JournalTool final : public configurationTool {
 public:
  explicit JournalTool(std::vector<std::string>& journal) : journal_(journal) {}
  void AddEventMsg(std::string_view text) override {
    if (!text.empty()) eventMsg_ += fmt::format("profile: {}", text);
  }
  errorutil::Result<int> Apply(std::string_view script, std::string_view) override {
    journal_.emplace_back(script);
    if (!script.starts_with("fail")) return {0, {}};
    eventMsg_ = fmt::format("test: {}", script);
    return {1, errorutil::Error("test: exit status 1")};
  }
  std::string EventMsg() const override { return eventMsg_; }
  errorutil::Error InstallDependencies(const std::vector<std::string>&) override { return {}; }
  errorutil::Error UninstallDependencies(const std::vector<std::string>&) override { return {}; }

 private:
  std::vector<std::string>& journal_;
  std::string eventMsg_;
};

// Parameters: "data" is stored as the row's text; "fail" is "install" to fail the install;
// a stored text of "fail-uninstall" fails the uninstall, one of "keep-row" the row's removal.
class TestPayload final : public profilePayload {
 public:
  errorutil::Error install(databaseutil::IDBHandleFactory&, configurationTool& tool) override {
    return Run(payloadAction::Install, fail_ == "install", tool);
  }
  void load(const Characteristic& payload) override {
    uuid_ = payload.UUID;
    type_ = payload.Type;
    for (const auto& parm : payload.Parms) {
      if (parm.Name == "data") data_ = parm.ValueAttr;
      if (parm.Name == "fail") fail_ = parm.ValueAttr;
    }
  }
  std::span<const std::string_view> fieldKeys() const override { return kFieldKeys; }
  void loadFields(const PayloadFields& fields) override {
    if (auto it = fields.find("data"); it != fields.end()) data_ = it->second;
    if (auto it = fields.find("fail"); it != fields.end()) fail_ = it->second;
  }
  errorutil::Error remove(databaseutil::IDBHandleFactory& store) override {
    auto [row, err] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, uuid_);
    if (!err && row.VarData == "keep-row") return errorutil::Error("testPayload.remove: refused");
    return store.Delete(uuid_);
  }
  errorutil::Error save(std::string_view profileID, databaseutil::IDBHandleFactory& store) override {
    return store.Insert(databaseutil::PayloadInfo{uuid_, std::string(profileID), type_, data_});
  }
  void setupHandler(std::string_view uuid) override { uuid_ = uuid; }
  errorutil::Error uninstall(bool, databaseutil::IDBHandleFactory& store, configurationTool& tool) override {
    auto [row, err] = databaseutil::ReadAs<databaseutil::PayloadInfo>(store, uuid_);
    if (err) return err;
    return Run(payloadAction::Uninstall, row.VarData == "fail-uninstall", tool);
  }

 private:
  static constexpr std::string_view kFieldKeys[] = {"PayloadType", "data", "fail"};

  errorutil::Error Run(payloadAction action, bool fail, configurationTool& tool) {
    const std::string line = fmt::format("{}{} {}", fail ? "fail " : "",
                                         action == payloadAction::Install ? "install" : "uninstall", uuid_);
    const TemplateData data = {{"InstallManifest", {line, Insert::Verbatim}}, {"RemoveManifest", {line, Insert::Verbatim}}};
    auto [code, err] = configure(data, payloadType::CustomConfiguration, action, uuid_, false, {}, tool);
    if (err) return errorutil::Wrap("testPayload", err);
    if (code != 0) return errorutil::Errorf("testPayload", "got exit status: {}", code);
    return {};
  }

  std::string uuid_, type_, data_, fail_;
};

// The test type, and the certificate type string served by the same handler.
inline PayloadKinds TestKinds(std::vector<std::string>& journal) {
  const PayloadKind kind{[] { return std::make_unique<TestPayload>(); },
                         [&journal] { return std::make_unique<JournalTool>(journal); }};
  return {{kTestPayloadType, kind}, {std::string(kCertificatePayloadType), kind}};
}

}  // namespace profile::testing
