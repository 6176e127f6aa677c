#include "tests/standins/tandro/tandro_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/service_account.h"

namespace tandrotest {

using nlohmann::json;

json Status(int status) { return {{"status", status}}; }

json Info(const std::string& anchorURL, bool enrolled, const std::string& tenantID) {
  return {{"info",
           {{"AnchorUrl", anchorURL}, {"IsEnrolled", enrolled}, {"ConnectionType", 1}, {"TenantId", tenantID},
            {"DeviceOwnership", 0}}}};
}

json Envelope(const json& envelope) { return {{"envelope", envelope}}; }

// Hex, because a JSON string cannot carry arbitrary bytes.
json Raw(const std::string& bytes) { return {{"raw", Hex(bytes)}}; }

json Silent() { return {{"silent", true}}; }

json InPieces(json answer, int pieces) {
  answer["pieces"] = pieces;
  return answer;
}

json ThenClose(json answer) {
  answer["close"] = true;
  return answer;
}

AppOptions AsServiceAccount() {
  const qentest::AccountIds account = qentest::ServiceAccountIds();
  return {.uid = account.uid, .gid = account.gid};
}

TandroApp::TandroApp(const json& script, AppOptions options) : options_(std::move(options)) {
  qentest::WriteFile(dir_ / "script.json", script.dump());
  std::filesystem::remove(options_.socket);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const std::string uid = std::to_string(options_.uid);
  const std::string gid = std::to_string(options_.gid);
  const std::string scriptPath = dir_ / "script.json";
  const std::string recordPath = dir_ / "record";
  pid_ = fork();
  if (pid_ == 0) {
    // The copy on standard output survives exec, while both original pipe ends close by O_CLOEXEC.
    dup2(ready[1], STDOUT_FILENO);
    execl(TANDRO_STANDIN, "tandro-standin", "--socket", options_.socket.c_str(), "--script", scriptPath.c_str(),
          "--record", recordPath.c_str(), "--uid", uid.c_str(), "--gid", gid.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early ends the pipe at once instead of
  // using up the 10 seconds.
  close(ready[1]);
  pollfd waiting{ready[0], POLLIN, 0};
  char line[16] = {};
  listening_ = pid_ > 0 && poll(&waiting, 1, 10000) == 1 && read(ready[0], line, sizeof line - 1) > 0 &&
               std::string_view(line).starts_with("listening");
  close(ready[0]);
}

TandroApp::~TandroApp() {
  // The check on pid_ matters: kill with -1 would signal every process it may reach. waitpid then
  // reaps the child.
  if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
  std::filesystem::remove(options_.socket);
}

std::vector<std::string> TandroApp::Frames() const {
  std::vector<std::string> frames;
  if (!std::filesystem::exists(dir_ / "record")) return frames;
  std::istringstream lines(qentest::ReadFile(dir_ / "record"));
  for (std::string hex; std::getline(lines, hex);) {
    frames.push_back(Unhex(hex));
  }
  return frames;
}

std::vector<std::string> TandroApp::Payloads() const {
  std::vector<std::string> payloads;
  for (const std::string& frame : Frames()) payloads.push_back(frame.substr(8));
  return payloads;
}

}  // namespace tandrotest
