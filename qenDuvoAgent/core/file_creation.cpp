/*
 * Waits for a named file to appear in a folder through inotify and returns its content. The watch
 * is placed first; a loop then alternates between poll, bounded by the time left, and read, and
 * passes each batch of events to NamesCreation until one matches. The settle pause and the read of
 * the file come after that and do not count against the timeout.
 */
#include "qenDuvoAgent/core/file_creation.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/sysutil/file.h"
#include "commonUtils/sysutil/safe_path.h"

namespace core {
namespace {

constexpr std::string_view kPrefix = "core.MonitorFileCreation";
// Time the writer gets between creating the file and finishing it.
constexpr std::chrono::seconds kSettleTime{1};

// Whether the events in `buffer` name a creation of `name`.
bool NamesCreation(const char* buffer, size_t length, const std::string& name) {
  // Records vary in size: a 16-byte header, then len bytes of name padded with NULs. A short name
  // padded to 16 bytes makes a 32-byte record, so the next header is found only by adding len.
  for (size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
    inotify_event event{};
    std::memcpy(&event, buffer + offset, sizeof event);
    const char* eventName = buffer + offset + sizeof(inotify_event);
    // An event about the watched folder itself has len 0 and no name to compare. The comparison
    // stops at the first NUL, so the padding does not matter.
    if ((event.mask & IN_CREATE) != 0 && event.len > 0 && name == eventName) return true;
    offset += sizeof(inotify_event) + event.len;
  }
  return false;
}

}  // namespace

errorutil::Result<std::string> MonitorFileCreation(const std::string& path, std::chrono::milliseconds timeout) {
  const size_t slash = path.rfind('/');
  // The slash stays with the folder so that a file in the root works: "/cb" gives "/" and "cb". A
  // path without a slash is watched in the current directory.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  // Non-blocking, so that a read which finds nothing returns EAGAIN instead of waiting past the
  // deadline.
  sysutil::File watcher(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watcher) return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("creating the watcher", errno))};
  // Only creation under the final name is reported; a file renamed into the folder raises a
  // different event.
  if (inotify_add_watch(watcher.Fd(), folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
    return {{}, errorutil::Wrap(kPrefix, errorutil::StepError("watching " + folder, errno))};
  }

  // The steady clock keeps the deadline in place when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Room for at least one event with the longest file name, without which read would fail.
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    // Recomputed on each pass, so signals and events for other files do not extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {{}, errorutil::Errorf(kPrefix, "timed out waiting for saml token")};
    pollfd ready{watcher.Fd(), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return {{}, errorutil::Errorf(kPrefix, "Error reading file creation event")};
    }
    // The check at the top of the loop turns this into the timeout error.
    if (polled == 0) continue;
    const ssize_t length = read(watcher.Fd(), buffer.data(), buffer.size());
    if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (length <= 0) return {{}, errorutil::Errorf(kPrefix, "Error reading file creation event")};
    if (NamesCreation(buffer.data(), static_cast<size_t>(length), name)) break;
  }
  std::this_thread::sleep_for(kSettleTime);
  // The folder may be writable by the service account: the file is read without following a
  // link and only when it is a regular file.
  auto [content, err] = sysutil::ReadRegularFile(path);
  return {std::move(content), errorutil::Wrap(kPrefix, err)};
}

}  // namespace core
