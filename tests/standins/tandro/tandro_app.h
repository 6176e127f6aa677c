#pragma once
// The remote-support stand-in (tandro_standin.cpp) run for one test: it serves a real socket
// as the chosen user, answers from a script and records every frame it received.

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/standins/tandro/wire.h"
#include "tests/support/files.h"

namespace tandrotest {

// Script answers (see tandro_standin.cpp).
nlohmann::json Status(int status);
nlohmann::json Info(const std::string& anchorURL, bool enrolled, const std::string& tenantID = "");
nlohmann::json Envelope(const nlohmann::json& envelope);
nlohmann::json Raw(const std::string& bytes);
nlohmann::json Silent();
nlohmann::json InPieces(nlohmann::json answer, int pieces);
nlohmann::json ThenClose(nlohmann::json answer);

struct AppOptions {
  std::string socket = "/var/tmp/tandro.rnu";
  uid_t uid = 0;
  gid_t gid = 0;
};

// As the real application runs: as the service account, whose ids the agent records.
AppOptions AsServiceAccount();

class TandroApp {
 public:
  // Starts the stand-in and waits until it listens.
  explicit TandroApp(const nlohmann::json& script, AppOptions options = {});
  ~TandroApp();
  TandroApp(const TandroApp&) = delete;
  TandroApp& operator=(const TandroApp&) = delete;

  bool Listening() const { return listening_; }
  // Every frame received, whole, in order of arrival.
  std::vector<std::string> Frames() const;
  // The payload of every frame received.
  std::vector<std::string> Payloads() const;

 private:
  qentest::TempDir dir_;
  AppOptions options_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

}  // namespace tandrotest
