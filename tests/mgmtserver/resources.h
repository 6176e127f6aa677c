#pragma once
// The device gateway's resource actions: each device's pending actions with an access token,
// the outcome report (which clears the reported actions), the profile and application
// queries (answered only with the token that went out with the actions), the profile, apps
// and managed-apps statuses. Every request must be signed with the device's key; every body
// is kept for the tests.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/mgmtserver/server.h"

namespace mgmtserver {

// What the stand-in knows for devices: their actions, the records behind them, installers.
struct ResourceScript {
  std::vector<nlohmann::json> actions;   // as the server sends them
  std::vector<nlohmann::json> profiles;  // profile records, found by "uuid"
  // Application records, found by "app"."app_identifier"; an installer source "Url" that is a
  // path ("/blobs/<name>", see InstallerFiles) is sent as the stand-in's own address.
  std::vector<nlohmann::json> apps;
};

// Reads {"actions": [...], "profiles": [...], "apps": [...]}, each list optional; returns what
// is wrong with the text, or "".
std::string ReadResourceScript(std::string_view text, ResourceScript& script);

class ResourceGateway {
 public:
  // Answers on `server`; a request not signed with `key` gets 401.
  void Serve(Server& server, const std::string& key);

  // The device's pending actions (by device UUID; "*": every device without its own) and the
  // records the queries answer with. The actions stay pending until an outcome names them.
  void Script(const std::string& deviceUUID, const ResourceScript& script);

  // Statuses answered from now on, by exchange: "actions" (its body then as given),
  // "outcomes", "profiles/query", "profiles/status", "apps/query", "apps/status",
  // "managed-apps/status". 0 restores the normal answer.
  void Answer(const std::string& exchange, int status, std::string body = "");

  // The bodies received at an exchange, in order.
  std::vector<std::string> Bodies(const std::string& exchange) const;
  // Actions still pending for the device.
  size_t Pending(const std::string& deviceUUID) const;

 private:
  struct Override {
    int status = 0;
    std::string body;
  };
  ResourceScript& ScriptOf(const std::string& deviceUUID);  // under mutex_
  void Keep(const std::string& exchange, const std::string& body);
  // True when the body carries the token; otherwise the response says why.
  bool TokenChecked(const nlohmann::json& body, httplib::Response& response) const;
  bool Overridden(const std::string& exchange, httplib::Response& response) const;

  mutable std::mutex mutex_;
  std::map<std::string, ResourceScript> scripts_;
  std::map<std::string, Override> overrides_;
  std::map<std::string, std::vector<std::string>> bodies_;
  std::string token_ = "gateway-access-token";
};

// How a resource request is told in the server's journal (never the token or a record's
// secrets); "" for another request.
std::string DescribeResources(const httplib::Request& request, const httplib::Response& response);

}  // namespace mgmtserver
