// The step conversation: what each step sets in the record, posting it and reading the reply.
#include <nlohmann/json.hpp>

#include "commonUtils/httputil/requesthandler.h"
#include "logger/logger.h"
#include "logger/trace.h"
#include "qenDuvoUtil/enroll/register.h"

namespace enroll {
namespace {

using Json = nlohmann::json;

// Reply members read with their kinds checked; the first missing or mistyped one is kept as
// the failure.
class Reply {
 public:
  // The pointers returned by this and the next method point into the parsed tree, so they are good
  // only as long as the parsed reply lives. Null means absent or of the wrong kind.
  const Json* Object(const Json& parent, const char* key) { return Get(parent, key, Kind::Object, true); }
  const Json* OptionalObject(const Json& parent, const char* key) { return Get(parent, key, Kind::Object, false); }
  std::optional<double> Number(const Json& parent, const char* key, bool required = true) {
    const Json* member = Get(parent, key, Kind::Number, required);
    return member != nullptr ? std::optional(member->get<double>()) : std::nullopt;
  }
  std::optional<std::string> Text(const Json& parent, const char* key, bool required = true) {
    const Json* member = Get(parent, key, Kind::Text, required);
    return member != nullptr ? std::optional(member->get<std::string>()) : std::nullopt;
  }
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }

 private:
  enum class Kind { Object, Number, Text };

  // An absent member is a failure only if it is required, but a present one of the wrong kind is a
  // failure either way. An optional "EulaId" sent as a string or as null therefore fails the
  // reply, while leaving it out does not.
  const Json* Get(const Json& parent, const char* key, Kind kind, bool required) {
    auto it = parent.find(key);
    if (it == parent.end()) {
      if (required && failure_.empty()) failure_ = fmt::format("missing member \"{}\"", key);
      return nullptr;
    }
    const bool fits = kind == Kind::Object ? it->is_object() : kind == Kind::Number ? it->is_number() : it->is_string();
    if (fits) return &*it;
    if (failure_.empty()) failure_ = fmt::format("member \"{}\" has the wrong kind", key);
    return nullptr;
  }

  std::string failure_;
};

// Cuts off the fraction after a range check, since converting a double outside the range of
// int32_t is undefined behaviour. 4.9 becomes 4 and 3e9 becomes kStepFailed, which is 0. It also
// converts the owner, EULA and staging numbers.
int32_t ToStep(double number) {
  if (!(number > -2147483648.0 && number < 2147483648.0)) return kStepFailed;  // also NaN
  return static_cast<int32_t>(number);
}

}  // namespace

// Starts a new conversation. The whole record is replaced, which drops the session id, the token
// and the answers of an earlier run. The braces fill config by position, so their order has to
// follow its members.
void registerBusiness::updateDeviceInfo(const std::string& group, const std::string& user,
                                        const std::string& password, const std::string& server) {
  request = NewEnrollmentRequest();
  config = {group, user, password, server};
}

// An empty result means that the step has no address, as for kSamlAuthentication or kDone.
// kStepPath begins and ends with a slash, so the name is appended directly.
std::string registerBusiness::generateServerURL(int32_t step) const {
  const std::string_view name = StepName(step);
  if (name.empty()) return "";
  return config.server + kStepPath + std::string(name);
}

// Each method called here posts and returns the number of the step to run next, which
// registerDevice feeds back in. A number without a case ends the enrollment as failed.
int32_t registerBusiness::runStep(int32_t step) {
  switch (step) {
    case kValidateGroupIdentifier: return doValidateGroupIdentifier();
    case kSamlAuthentication: return doSamlAuthentication();
    case kValidateLoginCredentials: return doValidateLoginCredentials();
    case kValidateOnBehalfOfUsername: return doValidateOnBehalfOfUsername();
    case kConfirmOnBehalfOfUsername: return doConfirmOnBehalfOfUsername();
    case kValidateAuthenticationToken: return doValidateAuthenticationToken();
    case kValidateDeviceDetails: return doValidateDeviceDetails();
    case kValidateEULAAcceptance: return doAcceptEULA();
    case kCreateAgentInstallUrl: return doCreateAgentInstallURL();
    case kDisplayWelcomeMessage: return doAcceptWelcomeMessage();
    case kValidateStagingModeSelector: return doValidateStagingModeSelector();
    default: return kStepFailed;  // 30 is reached only from the SAML step
  }
}

int32_t registerBusiness::doValidateGroupIdentifier() {
  const logger::Trace trace("doValidateGroupIdentifier");
  // Both values stay in the record, and so in the posts, until a later step calls
  // ClearCredentials.
  request.GroupID = config.groupID;
  request.SamlCompleteURL = kSamlCompleteURL;
  return postValidateDeviceRequest(kValidateGroupIdentifier);
}

int32_t registerBusiness::doValidateLoginCredentials() {
  const logger::Trace trace("doValidateLoginCredentials");
  // Clearing loses no answer, because the user name and password are kept in config and copied
  // back below. The group is not copied back, so it is absent from this post and the ones after
  // it.
  request.ClearCredentials();
  // Each is asked at most once per enrollment, however often the server asks for the step.
  if (config.userName.empty()) {
    terminal.print("Enter UserName: ");
    config.userName = terminal.input("UserName");
  }
  if (config.password.empty()) {
    terminal.print("Enter Password: ");
    config.password = terminal.input("Password");
  }
  request.Username = config.userName;
  request.Password = config.password;
  return postValidateDeviceRequest(kValidateLoginCredentials);
}

int32_t registerBusiness::doValidateOnBehalfOfUsername() {
  const logger::Trace trace("doValidateOnBehalfOfUsername");
  request.ClearCredentials();
  terminal.print("Enter the username to enroll on behalf of: ");
  // Goes into the record only. config.userName keeps the login name, which
  // doValidateLoginCredentials sends if the server asks for that step again.
  request.Username = terminal.input("UserName");
  return postValidateDeviceRequest(kValidateOnBehalfOfUsername);
}

int32_t registerBusiness::doConfirmOnBehalfOfUsername() {
  // The record is not cleared here: parseResponse has just put the reply's Username into it, and
  // clearing would drop the name that is to be confirmed.
  const logger::Trace trace("doConfirmOnBehalfOfUsername");
  return postValidateDeviceRequest(kConfirmOnBehalfOfUsername);
}

int32_t registerBusiness::doValidateAuthenticationToken() {
  const logger::Trace trace("doValidateAuthenticationToken");
  request.ClearCredentials();
  // ClearCredentials leaves the token alone, so one entered earlier is used again without a prompt
  // and goes out with later posts too.
  if (request.Token.empty()) {
    terminal.print("Enter Authentication Token: ");
    request.Token = terminal.input("Token");
  }
  return postValidateDeviceRequest(kValidateAuthenticationToken);
}

int32_t registerBusiness::doValidateDeviceDetails() {
  const logger::Trace trace("doValidateDeviceDetails");
  request.ClearCredentials();
  // A StagingMode taken from an earlier reply is not sent with this step. The reply to this post
  // can set it anew.
  request.StagingMode.reset();
  return postValidateDeviceRequest(kValidateDeviceDetails);
}

int32_t registerBusiness::doAcceptEULA() {
  const logger::Trace trace("doAcceptEULA");
  // EulaID and EulaAccepted are not set here: parseResponse put them into the record when a reply
  // carried an EulaId, and this post sends them.
  request.ClearCredentials();
  return postValidateDeviceRequest(kValidateEULAAcceptance);
}

int32_t registerBusiness::doCreateAgentInstallURL() {
  const logger::Trace trace("doCreateAgentInstallURL");
  request.ClearCredentials();
  // The EULA and owner answers are unset so that Serialize leaves them out of this post.
  // StagingMode is kept.
  request.EulaID.reset();
  request.EulaAccepted.reset();
  request.OwnerID.reset();
  return postValidateDeviceRequest(kCreateAgentInstallUrl);
}

int32_t registerBusiness::doAcceptWelcomeMessage() {
  const logger::Trace trace("doAcceptWelcomeMessage");
  request.ClearCredentials();
  return postValidateDeviceRequest(kDisplayWelcomeMessage);
}

int32_t registerBusiness::doValidateStagingModeSelector() {
  const logger::Trace trace("doValidateStagingModeSelector");
  request.ClearCredentials();
  return postValidateDeviceRequest(kValidateStagingModeSelector);
}

// Called by doSamlAuthentication and not through runStep. The record goes out as the previous step
// left it, with the session id that ties this post to the conversation.
int32_t registerBusiness::doGetPostSamlEnrollmentStep() {
  const logger::Trace trace("doGetPostSamlEnrollmentStep");
  return postValidateDeviceRequest(kGetPostSamlEnrollmentStep);
}

// The common end of the steps: the address comes from the step number, the body from the record
// and the next step from the reply. A failed post gives kStepFailed, the same value as an unusable
// reply, so the callers need no error path of their own.
int32_t registerBusiness::postValidateDeviceRequest(int32_t step) {
  const std::string_view name = StepName(step);
  const std::string traceName = fmt::format("registerBusiness: postValidateDeviceRequest[{}]", name);
  const logger::Trace trace(traceName);
  httputil::RequestHandler post;
  post.RawURL = generateServerURL(step);
  post.ContentType = "application/x-www-form-urlencoded";
  // The body can hold the password or the token: it never reaches the log.
  post.Body = request.Serialize();
  const httputil::Response response = post.Post();
  int32_t next = kStepFailed;
  if (response.err) {
    logger::E("registerBusiness: step {} failed: {}, url: {}, received {} bytes", name, response.err, post.RawURL,
              response.body.size());
  } else {
    logger::D("registerBusiness: postValidateDeviceRequest[{}]: reply from {}", name, post.RawURL);
    next = parseResponse(response.body);
  }
  return next;
}

// Works in two rounds: first the members that each reply must have, then those that depend on the
// step. What the second round writes into the record stays there even when a later member fails,
// but serverInfoURL is stored only after the last check.
int32_t registerBusiness::parseResponse(std::string_view body) {
  if (body.empty()) return kStepFailed;
  // The false turns exceptions off. Malformed text then gives a discarded value, which is not an
  // object, so it takes the same exit as valid JSON of another kind.
  const Json root = Json::parse(body, nullptr, false);
  if (!root.is_object()) {
    // The body carries the session id and possibly the settings challenge: only its size is
    // logged.
    logger::E("registerBusiness.parseResponse: reply of {} bytes is not a JSON object", body.size());
    return kStepFailed;
  }
  Reply reply;
  const Json* header = reply.Object(root, "Header");
  const Json* nextStep = reply.Object(root, "NextStep");
  const Json* status = reply.Object(root, "Status");
  std::optional<std::string> session;
  std::optional<double> type;
  std::optional<double> code;
  // An absent parent has already been noted as a failure, so its member is read only when the
  // parent is there. One Failed test then covers all six reads, and the dereferences after it rely
  // on that test.
  if (header != nullptr) session = reply.Text(*header, "SessionId");
  if (nextStep != nullptr) type = reply.Number(*nextStep, "Type");
  if (status != nullptr) code = reply.Number(*status, "Code");
  if (reply.Failed()) {
    logger::E("registerBusiness.parseResponse: {}", reply.Failure());
    return kStepFailed;
  }
  request.Header.SessionID = *session;
  int32_t next = ToStep(*type);

  // The list itself may be absent, but once it is there the member read from it is required. The
  // StagingList below is more lenient: without its member, StagingMode keeps its former value.
  if (const Json* owners = reply.OptionalObject(*nextStep, "OwnerList")) {
    // The device is always enrolled as a corporate, dedicated one.
    if (auto owner = reply.Number(*owners, "Corporate - Dedicated")) request.OwnerID = ToStep(*owner);
  }
  if (const Json* staging = reply.OptionalObject(*nextStep, "StagingList")) {
    if (auto mode = reply.Number(*staging, "Multi User device", false)) request.StagingMode = ToStep(*mode);
  }
  if (auto eula = reply.Number(*nextStep, "EulaId", false)) {
    // The EULA is accepted without being shown.
    request.EulaID = ToStep(*eula);
    request.EulaAccepted = true;
  }
  // These two next steps cannot run without a member that other steps do not need, so its absence
  // fails the reply here, before the step is started.
  if (next == kConfirmOnBehalfOfUsername) {
    if (auto user = reply.Text(*nextStep, "Username")) request.Username = *user;
  }
  if (next == kSamlAuthentication) {
    if (auto url = reply.Text(*nextStep, "InitiateSamlUrl")) samlInitiateURL = *url;
  }
  const std::optional<std::string> settings = reply.Text(*nextStep, "SettingsDetails", false);
  if (reply.Failed()) {
    logger::E("registerBusiness.parseResponse: {}", reply.Failure());
    return kStepFailed;
  }
  // Code 1 turns a next step of 0 or 19 into the end of the conversation. Type 0 with code 1 gives
  // kDone, type 0 with code 2 stays 0 and fails, and type 4 with code 1 stays 4.
  if (*code == 1 && (next == kStepFailed || next == 19)) next = kDone;
  // Has to follow the mapping above, so that it also catches a reply that was only just turned
  // into kDone. With another next step the message is not looked at.
  if (next == kDone && nextStep->contains("EnrollmentBlockedMessage")) {
    logger::E("registerBusiness.parseResponse: {}",
              "You are not allowed to enroll your device. Please contact your administrator");
    return kStepFailed;
  }
  if (settings) serverInfoURL = *settings;
  return next;
}

// Runs the steps from the group check until one returns kDone, for instance 1, 4, 9, 14, 20. On
// failure the error names the step that was running, not the one the server asked for next.
errorutil::Error registerDevice(registerBusiness& business) {
  constexpr std::string_view kPrefix = "registerDevice";
  int32_t step = kValidateGroupIdentifier;
  while (step != kDone && step != kStepFailed) {
    const int32_t next = business.runStep(step);
    if (next == kStepFailed) return errorutil::Errorf(kPrefix, "failure at method {}", StepName(step));
    // Compares neighbours only: 4 followed by 4 ends in an error, while 4, 6, 4 carries on.
    if (next == step) {
      // The server asks for the same step again: the conversation ends here.
      if (step == kDone) return {};
      return errorutil::Errorf(kPrefix, "enrollment failed at method {}", StepName(step));
    }
    step = next;
  }
  return {};
}

}  // namespace enroll
