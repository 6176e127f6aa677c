// The SAML step: the sign-in address goes to the desktop's browser and the browser's callback
// comes back through a file written by a second tool process.

#include "commonUtils/configutil/configutil.h"
#include "commonUtils/errorutil/path.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/httputil/url.h"
#include "commonUtils/processutil/identity.h"
#include "commonUtils/processutil/lookpath.h"
#include "commonUtils/processutil/process.h"
#include "commonUtils/sysutil/account.h"
#include "commonUtils/sysutil/safe_path.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/core/core.h"
#include "qenDuvoAgent/core/file_creation.h"
#include "qenDuvoUtil/enroll/enroll.h"

namespace enroll {
errorutil::Error WriteSamlHandOver(const std::string& callback) {
  if (callback.empty()) return errorutil::ErrEmptyArguments;
  const std::string path = registerBusiness::SamlHandOverPath();
  // The waiting side sees only a creation.
  if (auto err = sysutil::RemoveEntry(path)) logger::E("writeSamlToken: {}", err);
  return filesystemutil::WriteFile(path, callback).err;
}

std::string registerBusiness::SamlHandOverPath() {
  return errorutil::JoinPath({configutil::DataDirectory(), "saml.bin"});
}

errorutil::Error registerBusiness::OpenSignInPage(const std::string& url) {
  constexpr std::string_view kPrefix = "openSignInPage";
  // Only a web address goes to the opener, which would otherwise run whatever handler the
  // desktop has for another scheme.
  auto [parsed, parseErr] = httputil::ParseURL(url);
  if (parseErr) return errorutil::Wrap(kPrefix, parseErr);
  if (parsed.scheme != "https" && parsed.scheme != "http") {
    return errorutil::Errorf(kPrefix, "refusing a sign-in address with the scheme {}", parsed.scheme);
  }
  const std::string user = core::GetCurrentUser();
  if (user.empty()) return errorutil::Errorf(kPrefix, "no desktop user to open the sign-in address for");
  auto [account, accountErr] = sysutil::LookupAccount(user);
  if (accountErr) return errorutil::Wrap(kPrefix, accountErr);
  auto [opener, lookErr] = processutil::LookPath("xdg-open");
  if (lookErr) return errorutil::Wrap(kPrefix, lookErr);

  processutil::Process open;
  open.AppPath = opener;
  open.Args = {url};  // one argument, no shell
  open.User = user;
  // The browser belongs to the user's desktop session; nothing of root's environment goes there.
  open.Env = processutil::DesktopEnvironment(account);
  open.EnvOnly = true;
  return errorutil::Wrap(kPrefix, open.Start());
}

int32_t registerBusiness::doSamlAuthentication() {
  const logger::Trace trace("doSamlAuthentication");
  terminal.print("Additional Authentication Required...\n" + samlInitiateURL +
                 "\nopen above link in browser if not opened automatically...\n");
  if (auto err = openURL(samlInitiateURL)) logger::E("doSamlAuthentication: {}", err);
  if (auto err = samlCallback()) logger::E("doSamlAuthentication: {}", err);
  samlInitiateURL.clear();
  // The server decides how the sign-in went; the callback itself is never sent.
  return doGetPostSamlEnrollmentStep();
}

errorutil::Error registerBusiness::samlCallback() {
  constexpr std::string_view kPrefix = "samlCallback";
  auto [content, err] = core::MonitorFileCreation(samlHandOverPath, samlTimeout);
  if (!err && content == kSamlCompleteURL) {
    err = errorutil::Errorf(kPrefix, "saml token is missing from the saml callback {}", content);
  }
  if (auto removeErr = sysutil::RemoveEntry(samlHandOverPath)) logger::E("samlCallback: {}", removeErr);
  return err;
}

}  // namespace enroll
