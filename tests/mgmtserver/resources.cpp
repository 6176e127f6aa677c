/*
 * Plays the gateway's resource exchanges: a device fetches its actions with an access token,
 * queries profiles and apps with that token, then reports outcomes and statuses. Handlers let a
 * test's override answer first and otherwise answer from the device's script, which loses an
 * action once its outcome is reported. Scripts, overrides and kept request bodies share one mutex;
 * Keep, Overridden and TokenChecked lock it themselves, so handlers call them before taking it.
 * The Describe functions use none of that state and build their text from the request and response
 * alone.
 */
#include "tests/mgmtserver/resources.h"

#include <algorithm>
#include <regex>

#include "tests/mgmtserver/bodies.h"
#include "tests/mgmtserver/signature.h"

namespace mgmtserver {
namespace {

using nlohmann::json;

// Group 1 is the device and group 2 the exchange. The whole path has to match, so
// "managed-apps/status" is not taken for "apps/status".
const std::regex kDevicePath(R"(/devicesgateway/devices/([^/]+)/)"
                             R"((actions|actions-status|profiles/query|apps/query|apps/status|managed-apps/status))");
// The user comes first in this path, so the device is group 2 here; DeviceOf depends on that
// difference.
const std::regex kUserPath(R"(/devicesgateway/users/([^/]+)/devices/([^/]+)/profiles/status)");

// The exchange a request is for, as Answer names them; "" for none of them.
std::string ExchangeOf(const std::string& path) {
  std::smatch match;
  if (std::regex_match(path, match, kUserPath)) return "profiles/status";
  if (!std::regex_match(path, match, kDevicePath)) return "";
  // The tail of the path serves as the name, except that "actions-status" becomes "outcomes", the
  // name under which its bodies and overrides are stored.
  return match[2] == "actions-status" ? "outcomes" : match[2].str();
}

std::string DeviceOf(const std::string& path) {
  std::smatch match;
  if (std::regex_match(path, match, kDevicePath)) return match[1];
  if (std::regex_match(path, match, kUserPath)) return match[2];
  return "";
}

std::string AppID(const json& record) {
  // The member is tested first because reading a missing key of a const json object with [] is
  // undefined.
  return record.contains("app") && record["app"].is_object() ? TextMember(record["app"], "app_identifier") : "";
}

// The record with each installer source that names only a path ("/blobs/x")
// pointing at `base`, the stand-in's own address.
json WithInstallersAt(json record, const std::string& base) {
  // `record` is a copy, so the script keeps its path-only sources and the same script can be
  // served by servers at different addresses.
  if (!record.contains("app") || !record["app"].contains("distribution_contents")) return record;
  for (json& content : record["app"]["distribution_contents"]) {
    if (!content.is_object() || !content.contains("sources")) continue;
    for (json& source : content["sources"]) {
      const std::string url = source.is_object() ? TextMember(source, "Url") : "";
      // "/blobs/x" becomes the base address followed by "/blobs/x". A source that already has a
      // scheme and host is left alone, so a script can send the device to another server.
      if (url.starts_with("/")) source["Url"] = base + url;
    }
  }
  return record;
}

// A missing key counts as an empty list. A key that is present must hold an array, since the
// conversion throws on other types; ReadResourceScript checks that beforehand.
std::vector<json> ListOf(const json& document, const char* key) {
  if (!document.contains(key)) return {};
  return document[key].get<std::vector<json>>();
}

// The parts "a" and "b" give "a, b"; an empty list gives "none", so a summary does not break off
// after its colon.
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text.empty() ? "none" : text;
}

// The actions are in the answer, since the request is a GET. An answer without a list of actions,
// such as an empty 204, reads as none. The access token is mentioned but its value is not shown.
std::string DescribeActions(const httplib::Response& response) {
  const json reply = ParseBody(response.body);
  if (!reply.is_object() || !reply.contains("actions") || !reply["actions"].is_array()) return "resource actions: none";
  std::vector<std::string> actions;
  for (const json& action : reply["actions"]) {
    actions.push_back(TextMember(action, "type") + " " + TextMember(action, "action_type") + " " +
                      TextMember(action, "resource_uuid") + " (action " + TextMember(action, "action_uuid") + ")");
  }
  return "resource actions: " + Joined(actions) + ", with an access token";
}

std::string DescribeOutcomes(const std::string& body) {
  const json report = ParseBody(body);
  std::vector<std::string> outcomes;
  // The shape is tested before the loop so that a malformed report still gets a line, with "none"
  // as its outcomes.
  if (report.is_object() && report.contains("actions_status") && report["actions_status"].is_array()) {
    for (const json& outcome : report["actions_status"]) {
      outcomes.push_back(TextMember(outcome, "action_uuid") + " " + TextMember(outcome, "action_status"));
    }
  }
  return "action outcomes: " + Joined(outcomes);
}

// Serves both kinds of query, which differ in the word and in the key of the id list. The ids come
// from the request and the count from the reply, so two ids asked and "1 records" tell that one of
// them brought nothing back.
std::string DescribeQuery(const char* what, const char* key, const std::string& body,
                          const httplib::Response& response) {
  const json query = ParseBody(body);
  std::vector<std::string> asked;
  if (query.is_object() && query.contains(key) && query[key].is_array()) {
    // An id that is not text is shown as its JSON, because converting it to a string would throw.
    for (const json& uuid : query[key]) asked.push_back(uuid.is_string() ? uuid.get<std::string>() : uuid.dump());
  }
  const json reply = ParseBody(response.body);
  return std::string(what) + " query for " + Joined(asked) + " with the access token; " +
         std::to_string(reply.is_array() ? reply.size() : 0) + " records";
}

std::string DescribeProfileStatus(const std::string& body) {
  const json report = ParseBody(body);
  std::vector<std::string> statuses;
  if (report.is_object() && report.contains("profiles") && report["profiles"].is_array()) {
    for (const json& status : report["profiles"]) {
      // The version is written as JSON, so the number 3 reads "v3"; a status without a version
      // reads "v0".
      statuses.push_back(TextMember(status, "profile_uuid") + " " + TextMember(status, "status") + " v" +
                         status.value("version", json(0)).dump());
    }
  }
  return "profile statuses: " + Joined(statuses);
}

std::string DescribeAppsStatus(const std::string& body) {
  const json report = ParseBody(body);
  std::vector<std::string> installed;
  std::vector<std::string> removed;
  if (report.is_object()) {
    // The empty array as default lets a report leave out either list; that half of the line then
    // says "none".
    for (const json& app : report.value("installed_apps", json::array())) {
      installed.push_back(TextMember(app, "app_id") + " " + TextMember(app, "version"));
    }
    for (const json& app : report.value("uninstalled_apps", json::array()))
      removed.push_back(TextMember(app, "app_id"));
  }
  return "apps status: installed " + Joined(installed) + "; uninstalled " + Joined(removed);
}

std::string DescribeManagedApps(const std::string& body) {
  const json report = ParseBody(body);
  std::vector<std::string> apps;
  if (report.is_object()) {
    for (const json& app : report.value("managed_apps_information", json::array())) {
      apps.push_back(TextMember(app, "app_id") + " " + TextMember(app, "status"));
    }
  }
  return "managed-apps status: " + Joined(apps);
}

}  // namespace

// All three lists are checked before `script` is assigned, so a refused text leaves the caller's
// script as it was. Each list may be absent: a document with only "apps" gives no actions and no
// profiles.
std::string ReadResourceScript(std::string_view text, ResourceScript& script) {
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object()) return "the resource script is not a JSON object";
  for (const char* key : {"actions", "profiles", "apps"}) {
    if (document.contains(key) && !document[key].is_array()) return std::string("\"") + key + "\" is not a list";
  }
  script = {ListOf(document, "actions"), ListOf(document, "profiles"), ListOf(document, "apps")};
  return "";
}

void ResourceGateway::Serve(Server& server, const std::string& key) {
  // The key can be captured by reference because this helper is called only while Serve runs.
  const auto signedBy = [&key](Server::Handler handler) { return Signed(key, std::move(handler)); };
  server.Handle("GET", "/devicesgateway/devices/[^/]+/actions",
                signedBy([this](const httplib::Request& request, httplib::Response& response) {
                  if (Overridden("actions", response)) return;
                  const std::lock_guard lock(mutex_);
                  const ResourceScript& script = ScriptOf(DeviceOf(request.path));
                  // Fetching does not use actions up: the same ones are sent again until their
                  // outcomes arrive, and 204 tells the device that none are left.
                  if (script.actions.empty()) {
                    response.status = 204;
                    return;
                  }
                  response.set_content(json{{"token", token_}, {"actions", script.actions}}.dump(), "application/json");
                }));
  server.Handle("PATCH", "/devicesgateway/devices/[^/]+/actions-status",
                signedBy([this](const httplib::Request& request, httplib::Response& response) {
                  // The body is kept before the override is looked up, so a test that makes this
                  // exchange fail can still read what the device sent.
                  Keep("outcomes", request.body);
                  // An override also skips the removal below, so the actions stay pending and the
                  // next fetch hands them out again.
                  if (Overridden("outcomes", response)) return;
                  const json report = ParseBody(request.body);
                  const std::lock_guard lock(mutex_);
                  auto& actions = ScriptOf(DeviceOf(request.path)).actions;
                  if (report.is_object() && report.contains("actions_status") && report["actions_status"].is_array()) {
                    for (const json& outcome : report["actions_status"]) {
                      // Only the action's uuid counts, not the reported status, so a failed action
                      // is removed like a successful one. With a-1 and a-2 pending, a report on
                      // a-1 leaves a-2.
                      std::erase_if(actions, [&](const json& action) {
                        return TextMember(action, "action_uuid") == TextMember(outcome, "action_uuid");
                      });
                    }
                  }
                  response.status = 204;
                }));
  const auto query = [this, &server](const char* exchange, const char* uuidsKey, bool apps) {
    // The base address is read once, at registration, so the server's port must be settled before
    // Serve is called. The captured names are string literals, so their pointers stay valid for as
    // long as the handler exists.
    return [this, exchange, uuidsKey, apps, base = server.URL()](const httplib::Request& request,
                                                                 httplib::Response& response) {
      Keep(exchange, request.body);
      if (Overridden(exchange, response)) return;
      const json body = ParseBody(request.body);
      // A valid signature is not enough for a query: it must also carry the token handed out with
      // the actions. Past this check the body is known to be an object, which value() below needs,
      // as it throws on other types.
      if (!TokenChecked(body, response)) return;
      const std::lock_guard lock(mutex_);
      const ResourceScript& script = ScriptOf(DeviceOf(request.path));
      json records = json::array();
      // Records follow the order of the ids asked for, and an id without a record is left out
      // without an error. Asking for p-2, p-9 and p-1 when only p-1 and p-2 are scripted gives
      // p-2, then p-1.
      for (const json& uuid : body.value(uuidsKey, json::array())) {
        for (const json& record : apps ? script.apps : script.profiles) {
          if ((apps ? AppID(record) : TextMember(record, "uuid")) != uuid) continue;
          records.push_back(apps ? WithInstallersAt(record, base) : record);
        }
      }
      response.set_content(records.dump(), "application/json");
    };
  };
  server.Handle("POST", "/devicesgateway/devices/[^/]+/profiles/query",
                signedBy(query("profiles/query", "profile_uuids", false)));
  server.Handle("POST", "/devicesgateway/devices/[^/]+/apps/query",
                signedBy(query("apps/query", "application_uuids", true)));
  // Status reports change nothing in the script; they are kept for the test to read and answered
  // 200 with no body.
  const auto status = [this](const char* exchange) {
    return [this, exchange](const httplib::Request& request, httplib::Response& response) {
      Keep(exchange, request.body);
      if (!Overridden(exchange, response)) response.status = 200;
    };
  };
  server.Handle("POST", "/devicesgateway/users/[^/]+/devices/[^/]+/profiles/status",
                signedBy(status("profiles/status")));
  server.Handle("PUT", "/devicesgateway/devices/[^/]+/apps/status", signedBy(status("apps/status")));
  server.Handle("PUT", "/devicesgateway/devices/[^/]+/managed-apps/status", signedBy(status("managed-apps/status")));
}

void ResourceGateway::Script(const std::string& deviceUUID, const ResourceScript& script) {
  const std::lock_guard lock(mutex_);
  // This replaces the device's whole script, so actions already reported come back if the new one
  // lists them. The name "*" stands for devices without a script of their own.
  scripts_[deviceUUID] = script;
}

void ResourceGateway::Answer(const std::string& exchange, int status, std::string body) {
  const std::lock_guard lock(mutex_);
  overrides_[exchange] = {status, std::move(body)};
}

std::vector<std::string> ResourceGateway::Bodies(const std::string& exchange) const {
  const std::lock_guard lock(mutex_);
  const auto found = bodies_.find(exchange);
  // The caller gets a copy, since a handler may add to the stored list as soon as the lock is
  // released.
  return found == bodies_.end() ? std::vector<std::string>{} : found->second;
}

// Chooses between the device's own script and "*" as ScriptOf does, but by find, so that asking
// adds no entry; a device with neither has 0 pending.
size_t ResourceGateway::Pending(const std::string& deviceUUID) const {
  const std::lock_guard lock(mutex_);
  auto found = scripts_.find(deviceUUID);
  if (found == scripts_.end()) found = scripts_.find("*");
  return found == scripts_.end() ? 0 : found->second.actions.size();
}

// The caller must hold the mutex for as long as it uses the reference, which points into the map.
// Devices that fall back to "*" share one script, so an outcome reported by one removes the action
// for the others too. With neither entry present, an empty script is created for the device.
ResourceScript& ResourceGateway::ScriptOf(const std::string& deviceUUID) {
  if (scripts_.contains(deviceUUID) || !scripts_.contains("*")) return scripts_[deviceUUID];
  return scripts_["*"];
}

void ResourceGateway::Keep(const std::string& exchange, const std::string& body) {
  const std::lock_guard lock(mutex_);
  bodies_[exchange].push_back(body);
}

bool ResourceGateway::TokenChecked(const json& body, httplib::Response& response) const {
  const std::lock_guard lock(mutex_);
  if (body.is_object() && TextMember(body, "access_token") == token_) return true;
  response.status = 401;
  response.set_content("invalid access token", "text/plain");
  return false;
}

bool ResourceGateway::Overridden(const std::string& exchange, httplib::Response& response) const {
  const std::lock_guard lock(mutex_);
  const auto found = overrides_.find(exchange);
  // Status 0 counts as no override, so answering an exchange with 0 brings its scripted behaviour
  // back.
  if (found == overrides_.end() || found->second.status == 0) return false;
  response.status = found->second.status;
  // An override without a body sends its status alone, with no content type.
  if (!found->second.body.empty()) response.set_content(found->second.body, "application/json");
  return true;
}

std::string DescribeResources(const httplib::Request& request, const httplib::Response& response) {
  if (request.path.starts_with("/blobs/")) {
    // "/blobs/" is 7 characters long, so "/blobs/a.deb" is shown as "a.deb". The size is that of
    // the answer's body, so a path without a file shows 0 bytes.
    return "installer " + request.path.substr(7) + " (" + std::to_string(response.body.size()) + " bytes)";
  }
  const std::string exchange = ExchangeOf(request.path);
  if (exchange == "actions") return DescribeActions(response);
  if (exchange == "outcomes") return DescribeOutcomes(request.body);
  if (exchange == "profiles/query") return DescribeQuery("profile", "profile_uuids", request.body, response);
  if (exchange == "apps/query") return DescribeQuery("application", "application_uuids", request.body, response);
  if (exchange == "profiles/status") return DescribeProfileStatus(request.body);
  if (exchange == "apps/status") return DescribeAppsStatus(request.body);
  if (exchange == "managed-apps/status") return DescribeManagedApps(request.body);
  // An empty text tells the caller that the path belongs to none of these exchanges.
  return "";
}

}  // namespace mgmtserver
