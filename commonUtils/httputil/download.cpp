/*
 * Downloads a response body into a file and reports through two channels. Each attempt builds its
 * request anew and lets the client's onBody callback open and fill a Destination; the outcome is
 * then delivered, reported as an error or, for a cut-off body, tried again. Every path ends in
 * exactly one of `fail` and `deliver`, which closes both channels and sends on one.
 */
#include <unistd.h>

#include <cerrno>

#include "commonUtils/errorutil/system.h"
#include "commonUtils/filesystemutil/filesystemutil.h"
#include "commonUtils/filesystemutil/ownership.h"
#include "commonUtils/httputil/client.h"
#include "commonUtils/httputil/limits.h"
#include "commonUtils/httputil/request.h"
#include "commonUtils/httputil/requesthandler.h"
#include "logger/logger.h"

namespace httputil {
namespace {

constexpr int kDownloadAttempts = 5;
constexpr std::string_view kPrefix = "httputil.Download";

bool Wanted(long status) { return status == 200 || status == 206; }

// The destination of one attempt: made at the first byte of a wanted body (or at the end for
// an empty one), mode 0600, never through a symbolic link. It stays this process's file until
// the whole body is in it; only then is it given to the service account.
class Destination {
 public:
  explicit Destination(const std::string& path) : path_(path) {}

  errorutil::Error Open() {
    // Called for each piece of the body; only the first call makes the file.
    if (file_) return {};
    filesystemutil::FileOwner self{static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()), ""};
    auto [file, err] = filesystemutil::CreateFile(path_, true, false, 0600, &self);
    if (err) return errorutil::Errorf("creating the file", "{}", err);
    file_ = std::move(file);
    return {};
  }

  errorutil::Error Write(std::string_view piece) {
    // write may take fewer bytes than offered: if 4096 of 10000 are written, the next turn offers
    // the remaining 5904.
    while (!piece.empty()) {
      const ssize_t n = write(file_.Fd(), piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errorutil::StepError("write " + path_, errno);
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void GiveToServiceAccount() { filesystemutil::SetOwnershipOf(file_.Fd(), path_, nullptr); }

  void Close() {
    if (const errorutil::Error err = file_.Close()) logger::E("Download: {}", err);
  }

  bool Opened() const { return static_cast<bool>(file_); }

 private:
  std::string path_;
  sysutil::File file_;
};

}  // namespace

void RequestHandler::Download(const std::string& destination,
                              syncutil::Channel<DownloadResponse>& responses,
                              syncutil::Channel<errorutil::Error>& errors) {
  const auto fail = [&](const errorutil::Error& err) {
    // The channel that stays empty is closed before the send on the other, so its closing does not
    // depend on that send completing. `deliver` keeps the same order.
    responses.Close();
    errors.Send(errorutil::Wrap(kPrefix, err));
    errors.Close();
  };
  const auto deliver = [&](DownloadResponse response) {
    errors.Close();
    responses.Send(std::move(response));
    responses.Close();
  };

  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    if (const errorutil::Error err = CheckRequestURL(RawURL)) return fail(err);
    const auto [target, urlErr] = ParseURL(RawURL);
    if (urlErr) return fail(errorutil::Errorf("sending the request", "{}", urlErr));
    initialize();
    const auto [headers, keyErr] = RequestHeaders("GET");
    if (keyErr) return fail(errorutil::Wrap("signing the request", keyErr));
    if (const errorutil::Error err = CheckHeaderFields(headers)) {
      return fail(errorutil::Errorf("sending the request", "{}", err));
    }

    Destination file(destination);
    errorutil::Error fileErr;
    // The transfer only points to target and headers, so both must live until Send returns. The
    // `true` asks for a connection that is closed afterwards.
    Transfer transfer{"GET", RawURL, &target, Body, &headers, CookieHeader(Cookies), true,
                      [&](long status, std::string_view piece) {
                        // The stop leaves result.err empty, so a 404 still counts as a response
                        // and is delivered below with its status and headers, without a file.
                        if (!Wanted(status)) return false;  // the destination is not touched
                        fileErr = file.Open();
                        if (!fileErr) fileErr = file.Write(piece);
                        return !fileErr;
                      }};
    const TransferLimits limits = CurrentTransferLimits();
    transfer.timeLimit = limits.download;
    transfer.floorBytesPerSec = limits.downloadFloorBytesPerSec;
    transfer.floorWindow = limits.floorWindow;
    TransferResult result = client_.client->Send(transfer);
    // Without a complete response there is no further attempt, whatever WaitOnNetwork says.
    if (!result.responded) {
      file.Close();
      return fail(errorutil::Errorf("sending the request", "{}", result.err));
    }
    if (!Wanted(result.status)) return deliver({result.status, std::move(result.headers)});
    if (!fileErr) fileErr = file.Open();  // an empty or cut-off body still makes the file
    // Only a failed creation ends here; after a failed write the file is open and still has to be
    // closed.
    if (fileErr && !file.Opened()) return fail(fileErr);

    // The file error comes first because it is what stopped the transfer, and Send reports no
    // error of its own for such a stop.
    const errorutil::Error copyErr = fileErr ? fileErr : result.err;
    // Has to precede Close, as it works on the open descriptor.
    if (!copyErr) file.GiveToServiceAccount();
    file.Close();
    if (!copyErr) return deliver({result.status, std::move(result.headers)});
    const bool cutOff = copyErr.Is(ErrUnexpectedEOF);
    // The last attempt cannot get past this condition, so the loop never runs out without a
    // report.
    if (cutOff && WaitOnNetwork && attempt < kDownloadAttempts) {
      if (unlink(destination.c_str()) != 0) {
        logger::E("httputil.Download: {}", errorutil::StepError("remove " + destination, errno));
      }
      continue;
    }
    // The partial file stays for the caller to look at.
    return fail(errorutil::Errorf("copying the body", "{} ", copyErr));
  }
}

}  // namespace httputil
