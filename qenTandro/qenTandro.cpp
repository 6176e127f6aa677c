/*
 * Runs each socket operation as one conversation: open, bind, at most one further request with its
 * reply, close. Operation holds that sequence; the public methods supply a name, default limits
 * and, except for Bind, a function that makes the request on the bound connection. A reply must
 * pass validatePayload before its data is decoded. Installed stays outside this path and only
 * looks at the file system.
 */
#include "qenTandro/qenTandro.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "qenTandro/comm.h"

namespace qenTandro {
namespace {

// Ties a reply to its request by action and data type, both compared exactly. The sequence numbers
// are not compared.
errorutil::Error validatePayload(const JSONPayload& reply, std::string_view action) {
  constexpr std::string_view kPrefix = "validatePayload";
  if (reply.Action != action) {
    return errorutil::Errorf(kPrefix, "{}: payload contains an unexpected action type: {}", action, reply.Action);
  }
  if (reply.DataType != ReplyDataType(action)) {
    return errorutil::Errorf(kPrefix, "{}: payload contains an invalid response data type: {}", action,
                             reply.DataType);
  }
  return {};
}

// Recv and validatePayload: the reply's data, for `action`.
errorutil::Result<nlohmann::ordered_json> replyData(Comm& comm, std::string_view action) {
  auto [reply, err] = comm.Recv();
  // Skipped after a failed Recv, whose error would otherwise be replaced by a complaint about an
  // empty action.
  if (!err) err = validatePayload(reply, action);
  return {std::move(reply.Data), err};
}

errorutil::Error getStatus(Comm& comm, std::string_view action) {
  constexpr std::string_view kPrefix = "getStatus";
  auto [data, err] = replyData(comm, action);
  if (err) return errorutil::Wrap(kPrefix, err);
  auto [status, invalid] = DecodeStatus(data);
  if (invalid) return errorutil::Wrap(kPrefix, invalid);
  // Only 2 is a refusal; other values, such as 0, 1 and 3, count as success.
  if (status == 2) return errorutil::Errorf(kPrefix, "{}: Failed", action);
  return {};
}

errorutil::Result<RegistrationInfo> getInfo(Comm& comm, std::string_view action) {
  constexpr std::string_view kPrefix = "getInfo";
  auto [data, err] = replyData(comm, action);
  if (err) return {{}, errorutil::Wrap(kPrefix, err)};
  auto [info, invalid] = DecodeRegistrationInfo(data);
  return {std::move(info), errorutil::Wrap(kPrefix, invalid)};
}

errorutil::Error bind(Comm& comm) {
  if (auto err = comm.Send(Request(kBindAction, BindRequest()))) return errorutil::Wrap("bind", err);
  return errorutil::Wrap("bind", getStatus(comm, kBindAction));
}

// Opens, binds, makes the operation's request (none for Bind) and closes whatever the
// outcome; the operation's name goes in front of every failure.
errorutil::Error Operation(std::string_view name, const Client& client, const Limits& limits,
                           const std::function<errorutil::Error(Comm&)>& request = {}) {
  Comm comm;
  comm.path = client.socketPath;
  // The client's limits replace all three of the operation's at once; the two are not mixed.
  comm.limits = client.limits.value_or(limits);
  comm.peer = client.peer;
  auto err = comm.open();
  // Nothing is left to close: a failed open either kept no connection or has closed the refused
  // one.
  if (err) return errorutil::Wrap(name, err);
  err = bind(comm);
  if (!err && request) err = request(comm);
  (void)comm.close();  // the outcome is what the caller needs; a close failure changes nothing
  return errorutil::Wrap(name, err);
}

// Sends `action` with `data` and reads its status.
std::function<errorutil::Error(Comm&)> StatusRequest(std::string_view action, nlohmann::ordered_json data = nullptr) {
  // action is captured as a view, so its text must outlive the function; the callers pass
  // constants. data is owned by the function and copied into the request.
  return [action, data = std::move(data)](Comm& comm) {
    if (auto err = comm.Send(Request(action, data))) return err;
    return getStatus(comm, action);
  };
}

}  // namespace

errorutil::Error Client::Bind() { return Operation("qenTandro.Bind", *this, kBindLimits); }

errorutil::Error Client::Register(const RegistrationRequest& request) {
  return Operation("qenTandro.Register", *this, Limits{}, StatusRequest(kRegisterAction, ToJSON(request)));
}

errorutil::Error Client::Unregister() {
  return Operation("qenTandro.Unregister", *this, Limits{}, StatusRequest(kUnregisterAction));
}

errorutil::Error Client::Connect() {
  return Operation("qenTandro.Connect", *this, Limits{}, StatusRequest(kConnectAction));
}

bool Client::Installed() const {
  const auto present = [](std::string_view path) {
    std::error_code ignored;
    // The link itself is examined, so a dangling one counts as present. With the error code, a
    // path that permissions bar counts as absent instead of throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
  };
  if (!socketPath.empty()) return present(socketPath);
  return std::ranges::any_of(kSocketPaths, present);
}

errorutil::Result<RegistrationInfo> Client::GetRegistrationInfo() {
  RegistrationInfo info;
  // info is written through a reference, which works because Operation runs the function before it
  // returns. If opening or binding fails, info keeps its initial values.
  auto err = Operation("qenTandro.GetRegistrationInfo", *this, Limits{}, [&info](Comm& comm) {
    if (auto sent = comm.Send(Request(kEnrollmentInfoAction))) return sent;
    auto [read, invalid] = getInfo(comm, kEnrollmentInfoAction);
    info = std::move(read);
    return invalid;
  });
  return {std::move(info), err};
}

}  // namespace qenTandro
