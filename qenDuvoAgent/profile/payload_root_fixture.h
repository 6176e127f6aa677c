#pragma once
// The fixture of the certificate and Wi-Fi payload tests: an enrolled device with empty profile
// tables, the installation's "CertConfig.yml" placing into a folder of the test's, and helpers
// to apply XML profiles with the built-in handlers.

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/processutil/process.h"
#include "databaseutil/handle.h"
#include "databaseutil/records.h"
#include "datainterface/paths.h"
#include "qenDuvoAgent/profile/events_test_util.h"
#include "qenDuvoAgent/profile/profile.h"

namespace profile::testing {

inline constexpr char kPlace[] = "/var/tmp/qen-place";

inline std::string XMLEscaped(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '"') {
      text += "&quot;";
    } else if (c == '&') {
      text += "&amp;";
    } else if (c == '<') {
      text += "&lt;";
    } else {
      text += c;
    }
  }
  return text;
}

inline std::string XMLPayload(std::string_view type, const std::string& uuid,
                              const std::vector<std::pair<std::string, std::string>>& parms) {
  std::string text = "<characteristic type=\"" + std::string(type) + "\" uuid=\"" + uuid + "\">";
  for (const auto& [name, value] : parms) text += "<parm name=\"" + name + "\" value=\"" + XMLEscaped(value) + "\"/>";
  return text + "</characteristic>";
}

// Profile "p1", named "Office".
inline std::string ProfileDoc(const std::string& payloads) {
  return "<wap-provisioningdoc id=\"p1\" name=\"Office\" version=\"1\" allowRemoval=\"true\" profile-uuid=\"u1\">" +
         payloads + "</wap-provisioningdoc>";
}

class PayloadRootTest : public ProfileStore {
 protected:
  void SetUp() override {
    ProfileStore::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The users' homes are empty, private to the test: certificate scripts search them.
    for (const char* homes : {"/home", "/snap"}) {
      if (std::filesystem::is_directory(homes)) {
        ASSERT_NO_FATAL_FAILURE(MountEmpty(homes, "mode=0755"));
      }
    }
    std::filesystem::remove_all(kPlace);
    std::filesystem::remove_all(datainterface::GetDuvoCertsPath());
    for (const char* folder : {"certs", "keys", "ca"}) std::filesystem::create_directories(std::string(kPlace) + "/" + folder);
    WriteCertConfig(std::string(kPlace) + "/ca");
  }

  void TearDown() override {
    for (auto folder = mounted_.rbegin(); folder != mounted_.rend(); ++folder) umount2(folder->c_str(), MNT_DETACH);
    DeviceEvents::TearDown();
  }

  // An empty tmpfs over the folder, seen by this test alone until it ends.
  void MountEmpty(const std::string& folder, const char* options) {
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, options), 0) << folder;
    mounted_.push_back(folder);
  }

  // Every family, the generic one included, places into kPlace; a CA's install and remove
  // commands leave a mark there.
  static void WriteCertConfig(const std::string& caPath, bool encryptPrivateKey = false) {
    std::filesystem::create_directories(datainterface::GetConfigDir());
    const std::string place = kPlace;
    qentest::WriteFile(datainterface::GetConfigDir() + "/CertConfig.yml",
                       "- encryptPrivateKey: " + std::string(encryptPrivateKey ? "true" : "false") +
                           "\n  platformFamily: [debian, gentoo, slackware, alpine, rhel, fedora, suse, '*']\n"
                           "  Config:\n    certPath: " + place + "/certs\n    keyPath: " + place +
                           "/keys\n    caPath: " + caPath + "\n    extension: .crt\n    certMode: '0644'\n"
                           "    keyMode: '0600'\n    owner: root\n    installCommand: touch " + place +
                           "/trust-updated\n    removeCommand: rm " + place + "/trust-updated\n");
  }

  // Applies the document with the built-in handlers.
  errorutil::Error Apply(const std::string& document, Action action = Action::Install) {
    Profile profile;
    auto [restart, err] = profile.Process(document, action);
    isCertPayload_ = profile.IsCertPayload;
    return err;
  }

  std::vector<databaseutil::PayloadInfo> PayloadRows() {
    return databaseutil::ReadAllAs<databaseutil::PayloadInfo>(*Handle(databaseutil::DBTable::ProfilePayload)).value;
  }

  // The names in the agent's certificate folder.
  static std::vector<std::string> Staged() {
    std::vector<std::string> names;
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator(datainterface::GetDuvoCertsPath(), err)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The output of a program run as root; an assertion failure when it fails.
  static std::string Run(std::vector<std::string> args) {
    processutil::Process process;
    process.AppPath = args.front();
    process.Args.assign(args.begin() + 1, args.end());
    auto run = process.Run();
    EXPECT_FALSE(run.err) << args.front() << ": " << run.err.Text() << run.errOut;
    return run.out;
  }

  // The device events so far, one a line.
  std::string EventsText() {
    std::string text;
    for (const auto& event : Events()) text += event + "\n";
    return text;
  }

  bool isCertPayload_ = false;

 private:
  std::vector<std::string> mounted_;

};

}  // namespace profile::testing
