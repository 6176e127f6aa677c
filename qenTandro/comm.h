#pragma once
// The framed JSON channel to the remote-support application: one connection, its path and the
// number of the last message sent on it.
//
// Frame: "G", "R", 1, 1, the whole frame's length (header included) as a big-endian 32-bit
// number, then the payload, the JSON text of one envelope. The first four bytes of a frame
// received are not checked.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commonUtils/errorutil/error.h"
#include "commonUtils/sysutil/file.h"
#include "qenTandro/envelope.h"
#include "qenTandro/qenTandro.h"

namespace qenTandro {

inline constexpr size_t kHeaderSize = 8;
// A length above this is a read error: the peer is local, and its replies are small records.
inline constexpr uint32_t kMaxFrameSize = 16u << 20;

// Tried in order when no path is named.
inline constexpr std::array<std::string_view, 2> kSocketPaths = {"/usr/share/Tandro/tandro.rnu", "/var/tmp/tandro.rnu"};

// The frame carrying `payload`.
std::string Frame(std::string_view payload);

class Comm {
 public:
  // Connects to `path` when one is set, else to the first of `defaults` that accepts, and
  // checks that the application runs as `peer`, or as the agent's recorded user and group. A refused peer
  // ends it at once; the other paths are not tried. Errors carry "open".
  errorutil::Error open(std::span<const std::string_view> defaults = kSocketPaths);
  // Errors are step failures "closing the file".
  errorutil::Error close();
  // Numbers the envelope as the next message and writes it as one frame. Errors carry
  // "qenTandro.Send".
  errorutil::Error Send(JSONPayload envelope);
  // Reads one whole frame and decodes its envelope. Errors carry "qenTandro.Recv".
  errorutil::Result<JSONPayload> Recv();

  std::string path;
  Limits limits;
  std::optional<processutil::RecordedIds> peer;  // empty: the ids this process recorded

 private:
  errorutil::Error write(std::string_view frame);
  errorutil::Result<std::string> read();
  errorutil::Error connect(std::string_view candidate);

  sysutil::File connection_;
  int sequence_ = 0;
};

}  // namespace qenTandro
