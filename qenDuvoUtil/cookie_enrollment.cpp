#include "qenDuvoUtil/cookie_enrollment.h"

#include <iostream>

#include "commonUtils/errorutil/path.h"
#include "commonUtils/processutil/identity.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/sysutil/account.h"
#include "datainterface/paths.h"
#include "logger/logger.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoUtil/cookie_read.h"
#include "qenDuvoUtil/options.h"

namespace qenduvoutil {
namespace {

constexpr std::string_view kReadUsersCookie = "readUsersCookie";
// What root keeps of the child's output: room for hundreds of the largest values a browser
// stores. More counts as a failed read.
constexpr int64_t kMaxCookieOutputBytes = 1 << 20;

std::vector<std::string> SplitValues(std::string output) {
  if (output.ends_with('\n')) output.pop_back();
  std::vector<std::string> values;
  for (size_t begin = 0; begin <= output.size();) {
    const size_t end = std::min(output.find(' ', begin), output.size());
    values.push_back(output.substr(begin, end - begin));
    begin = end + 1;
  }
  return values;
}

}  // namespace

errorutil::Result<std::vector<std::string>> readUsersCookie(const std::string& user, const std::string& name) {
  if (user.empty() || name.empty()) return {{}, errorutil::Wrap(kReadUsersCookie, errorutil::ErrEmptyArguments)};
  // A name that reads as an option would change what the switching program does.
  if (user.starts_with('-')) return {{}, errorutil::Errorf(kReadUsersCookie, "invalid user name {}", user)};
  const auto [account, lookupErr] = sysutil::LookupAccount(user);
  if (lookupErr) return {{}, errorutil::Wrap(kReadUsersCookie, lookupErr)};
  auto [switcher, findErr] = processutil::FindAppPath({"runuser", "/usr/sbin/runuser", "/sbin/runuser"});
  if (findErr) return {{}, errorutil::Wrap(kReadUsersCookie, findErr)};

  // The tool runs directly as the user, with its arguments as a list: no shell reads them, and
  // it sees only the user's own small environment, none of root's.
  processutil::Process child;
  child.AppPath = switcher;
  child.OutputLimit = kMaxCookieOutputBytes;
  child.Args = {"-u", user, "--", errorutil::JoinPath({datainterface::GetBinDir(), "qenDuvoUtil"}),
                "cookie-read", "--name", name};
  child.Env = processutil::DesktopEnvironment(account);
  child.EnvOnly = true;
  processutil::RunResult run = child.Run();
  if (run.err) {
    logger::W("readUsersCookie: failed to read cookie for user {}, error {}", user, run.err);
    return {{}, run.err};
  }
  if (run.out.empty()) return {{}, errorutil::Errorf(kReadUsersCookie, "not able to find valid {} cookie", name)};
  return {SplitValues(std::move(run.out)), {}};
}

errorutil::Result<std::vector<std::string>> getCookieValues(const std::string& name) {
  const std::string user = core::GetCurrentUser();
  if (user.empty()) {
    const auto err = errorutil::Errorf("getCookieValues", "not able to find logged users");
    logger::E("{}", err);
    return {{}, err};
  }
  return readUsersCookie(user, name);
}

errorutil::Error runOpenEnrollment(const CookieEnrollment& enroll) {
  auto [values, err] = getCookieValues(kSettingsCookieName);
  if (err) return errorutil::Wrap("OpenEnrollment", err);
  if (auto enrollErr = enroll(values)) {
    logger::E("Failed to complete the open enrollment: {}", enrollErr);
    PrintResult("Open Enrollment failed. Please check the logs under /var/log/qen-duvo");
    return enrollErr;
  }
  return {};
}

}  // namespace qenduvoutil
