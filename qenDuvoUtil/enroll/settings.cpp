// The agent settings that the server names at the end of the conversation: fetched with the
// device's description and installed through the profile engine.
#include "commonUtils/httputil/requesthandler.h"
#include "commonUtils/httputil/url.h"
#include "datainterface/genericdata.h"
#include "datainterface/hostfacts.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoAgent/profile/profile.h"
#include "qenDuvoUtil/enroll/register.h"

namespace enroll {

// Splits the text at '~' and picks the items by prefix: "t=abc~u=xyz" gives the challenge "abc"
// and the url "xyz". The order of the items does not matter, unknown ones are skipped, and of two
// with the same prefix the later wins.
ServerInfo parseServerInfoURL(std::string_view settings) {
  ServerInfo info;
  size_t start = 0;
  while (start <= settings.size()) {
    // Without a further '~' find gives npos, and the minimum turns that into the text's end. start
    // then becomes size + 1, which ends the loop; an empty text gives one empty item that matches
    // no prefix.
    const size_t end = std::min(settings.find('~', start), settings.size());
    const std::string_view item = settings.substr(start, end - start);
    if (item.starts_with("t=")) info.challenge = item.substr(2);
    if (item.starts_with("u=")) info.url = item.substr(2);
    start = end + 1;
  }
  return info;
}

// When withChallenge is false the CHALLENGE key is left out altogether, not sent with an empty
// value.
std::string registerBusiness::preparePayload(const std::string& challenge, bool withChallenge) const {
  std::string payload = "<plist> <dict> ";
  auto add = [&payload](std::string_view key, std::string_view value) {
    payload += fmt::format("<key>{}</key><string>{}</string>\n\t\t\t", key, value);
  };
  // The only value taken from the record; the others are read afresh. fetchAgentSettings therefore
  // sets the identifier before it calls this.
  add("UDID", request.Device.Identifier);
  add("VERSION", datainterface::GetQENDuvoVersion());
  add("OSVERSION", datainterface::KernelVersion());
  add("PLATFORM", std::to_string(datainterface::GetPlatformType()));
  add("PRODUCT", datainterface::Platform());
  add("SERIAL", datainterface::GetSerialNumberWithDb());
  if (withChallenge) add("CHALLENGE", challenge);
  payload += "</dict></plist>\n\t\t\t";
  return payload;
}

// Needs the serverInfoURL that parseResponse stored from a reply's SettingsDetails, so it has to
// run after the step conversation. Each failure returns an empty text with the error.
errorutil::Result<std::string> registerBusiness::fetchAgentSettings() {
  constexpr std::string_view kPrefix = "fetchAgentSettings";
  const logger::Trace trace("fetchAgentSettings");
  if (serverInfoURL.empty()) return {{}, errorutil::Errorf(kPrefix, "server url info is empty")};
  const ServerInfo info = parseServerInfoURL(serverInfoURL);
  auto [url, parseErr] = httputil::ParseURL(info.url);
  if (parseErr) return {{}, errorutil::Wrap(kPrefix, parseErr)};
  // The settings carry the device's signing key: they are taken only over TLS.
  if (url.scheme != "https") {
    return {{}, errorutil::Errorf(kPrefix, "refusing the settings URL {}: not https", httputil::RedactURL(info.url))};
  }
  // From here on config.server is the host that the settings come from, which need not be the one
  // the steps were posted to. Path and query are dropped, and a port is added only when the URL
  // names one. The change stays even if a post below fails.
  config.server = url.scheme + "://" + url.host + (url.port.empty() ? "" : ":" + url.port);
  request.Device.Identifier = datainterface::GetDeviceID();
  logger::D("fetching agent settings from {}", config.server);

  httputil::RequestHandler post;
  post.RawURL = info.url;
  post.ContentType = "text/xml";
  post.Body = preparePayload(info.challenge, true);
  // Only the second answer counts; the first hands the server the challenge.
  if (auto first = post.Post(); first.err) return {{}, errorutil::Wrap(kPrefix, first.err)};
  // The same handler is used again, so address and content type carry over and only the body
  // changes.
  post.Body = preparePayload(info.challenge, false);
  httputil::Response second = post.Post();
  if (second.err) return {{}, errorutil::Wrap(kPrefix, second.err)};
  if (second.statusCode != 200) return {{}, errorutil::Errorf(kPrefix, "response status {}", second.statusCode)};
  // An empty body is refused even with status 200, so the profile engine is not handed an empty
  // document.
  if (second.body.empty()) return {{}, errorutil::Errorf(kPrefix, "empty response received")};
  return {std::move(second.body), {}};
}

errorutil::Error registerBusiness::saveAgentSettings() {
  constexpr std::string_view kPrefix = "saveAgentSettings";
  auto [document, err] = fetchAgentSettings();
  if (err) return errorutil::Wrap(kPrefix, err);
  // Whether the agent must restart is not asked: the enroll command restarts it anyway.
  profile::Profile settings;
  return errorutil::Wrap(kPrefix, settings.Process(document, profile::Action::Install).err);
}

errorutil::Error registerBusiness::applyProfile() {
  constexpr std::string_view kPrefix = "applyProfile";
  // Opened before anything is fetched, so that no settings are installed when the database needed
  // for the update below cannot be opened.
  auto [handle, handleErr] = databaseutil::NewDBHandle(databaseutil::DBTable::GenericData);
  if (handleErr) return errorutil::Errorf(kPrefix, "unable to load Generic Data db handle");
  if (auto err = saveAgentSettings()) return errorutil::Wrap(kPrefix, err);
  // Runs only once the settings are installed; a failed fetch or install leaves the enrollment
  // data untouched.
  if (auto err = updateEnrollmentData(*handle)) {
    logger::E("applyProfile: {}", err);
    return err;
  }
  return {};
}

}  // namespace enroll
