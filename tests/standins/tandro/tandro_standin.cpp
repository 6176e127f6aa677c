// Stand-in for the remote-support application: serves its stream socket, writes every frame it
// receives to a record (one line each, the frame's bytes in hex), and answers from a script.
//
//   tandro-standin --socket PATH --script FILE --record FILE [--uid N --gid N]
//
// The script is a JSON array with one answer per frame received, used in order across
// connections; once it is used up a frame is answered by closing the connection. An answer:
//   {"status": N}        the request's action with "Kestrune.Net.Pipes.ActionStatus" and status N
//   {"info": {...}}      the request's action with "Kestrune.Net.Pipes.EnrollmentInfo" and this data
//   {"envelope": {...}}  this envelope as the payload
//   {"raw": "hex"}       these bytes as they are
//   {"silent": true}     the next frame is not even read: the connection is held, unread,
//                        until the client closes it
// Any answer may add "pieces": N to be written in N parts, with a short pause between them, and
// "close": true to close the connection once it is written.
// The script and the record are opened first; then the program takes the given ids, makes the
// socket (mode 0666) and prints "listening" on standard output.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/standins/tandro/wire.h"

namespace {

using nlohmann::json;
using tandrotest::Frame;
using tandrotest::Hex;
using tandrotest::Unhex;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tandro-standin: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

bool ReadFull(int fd, char* buffer, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = read(fd, buffer + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The next frame whole, or "" once the client has gone.
std::string ReadFrame(int fd) {
  std::string frame(8, '\0');
  if (!ReadFull(fd, frame.data(), 8)) return "";
  const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(frame[i])); };
  const uint32_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
  if (length < 8 || length > (1u << 24)) return "";
  frame.resize(length);
  return ReadFull(fd, frame.data() + 8, length - 8) ? frame : "";
}

// The bytes that answer `request` (a frame), as `answer` says.
std::string Reply(const json& answer, const std::string& request) {
  if (answer.contains("raw")) return Unhex(answer["raw"].get<std::string>());
  if (answer.contains("envelope")) return Frame(answer["envelope"].dump());
  const json asked = json::parse(request.substr(8), nullptr, false);
  const json sequence = asked.is_object() ? asked.value("sequence-number", json(0)) : json(0);
  const bool info = answer.contains("info");
  const json reply = {{"sequence-number", sequence},
                      {"reference-sequence-number", sequence},
                      {"action", asked.is_object() ? asked.value("action", "") : ""},
                      {"data-type", info ? "Kestrune.Net.Pipes.EnrollmentInfo" : "Kestrune.Net.Pipes.ActionStatus"},
                      {"data", info ? answer["info"] : json{{"status", answer.value("status", 0)}}}};
  return Frame(reply.dump());
}

void WriteInPieces(int fd, const std::string& bytes, size_t pieces) {
  const size_t size = (bytes.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < bytes.size(); at += size) {
    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string piece = bytes.substr(at, size);
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return;
  }
}

// Answers the frames of one connection until the client goes or the script says to stop.
void Serve(int fd, const json& script, size_t& next, int record) {
  for (;;) {
    if (next < script.size() && script[next].value("silent", false)) {
      ++next;
      pollfd hangUp{fd, 0, 0};  // a hang-up is reported whatever was asked for
      while (poll(&hangUp, 1, -1) == 0 || (hangUp.revents & (POLLHUP | POLLERR)) == 0) {
      }
      return;
    }
    const std::string frame = ReadFrame(fd);
    if (frame.empty()) return;
    const std::string line = Hex(frame) + "\n";
    if (write(record, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Fail("writing the record");
    if (next >= script.size()) return;
    const json& answer = script[next++];
    WriteInPieces(fd, Reply(answer, frame), answer.value("pieces", size_t{1}));
    if (answer.value("close", false)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, scriptPath, recordPath;
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--socket") socketPath = value;
    if (option == "--script") scriptPath = value;
    if (option == "--record") recordPath = value;
    if (option == "--uid") uid = static_cast<uid_t>(std::stoul(value));
    if (option == "--gid") gid = static_cast<gid_t>(std::stoul(value));
  }
  std::ifstream scriptFile(scriptPath);
  const json script = json::parse(std::istreambuf_iterator<char>(scriptFile), {}, nullptr, false);
  if (socketPath.empty() || !script.is_array()) {
    std::fprintf(stderr, "usage: tandro-standin --socket PATH --script FILE --record FILE [--uid N --gid N]\n");
    return 2;
  }
  const int record = open(recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (record < 0) Fail("opening the record");
  if (gid && (setgroups(0, nullptr) != 0 || setresgid(*gid, *gid, *gid) != 0)) Fail("taking the group id");
  if (uid && setresuid(*uid, *uid, *uid) != 0) Fail("taking the user id");

  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(socketPath.c_str(), 0666) != 0 || listen(listening, 16) != 0) {
    Fail("serving " + socketPath);
  }
  std::printf("listening\n");
  std::fflush(stdout);
  size_t next = 0;
  for (;;) {
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Serve(connection, script, next, record);
    close(connection);
  }
}
