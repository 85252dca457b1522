// Rules of the HTTP client that need no network: URL shaping, read sizes,
// pacing and progress of a transfer, the partial-file name, resuming,
// conditional requests and the recognition of server error pages. The
// client itself is net/win/HttpClientWin.h.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/Result.h"
#include "net/BytesRate.h"

// The first read of a transfer is at most this; it is also the largest
// progress step.
constexpr uint32_t kMaxChunkSize = 8192;
// Reads grow up to this while the link keeps them full and quick.
constexpr uint32_t kLargestRead = 512 * 1024;
// Progress and rate text are shown at most this often.
constexpr int64_t kProgressIntervalMs = 60;
// The Content-Length query's answer when the response has none.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

// "scheme://" at the start (a letter, then letters, digits, "+", "-", ".").
bool HasUrlScheme(const std::string& url);
// The URL opened without credentials: "http://" in front only when the URL
// names no scheme of its own (and holds no "http://" anywhere), so that an
// "https://" address is opened as given.
std::string UrlToOpen(const std::string& url);
// The credential form: every "http://" removed, then host before the first
// "/" and object "/" + the rest. Port 80, unless the host names its own
// ("host:8080"), which would otherwise go to the resolver as a host name.
void SplitCredentialUrl(const std::string& url, std::string& host, uint16_t& port, std::string& object);
// The last path segment, shown in progress and errors.
std::string DownloadDisplayName(const std::string& url);

// One tenth of the length, 1 to 8192 bytes.
uint32_t ChunkSizeFor(uint32_t total);
// ceil(total / chunk) + 1, in 64 bits so an unknown length cannot overflow.
int64_t ProgressMaximum(uint32_t total, uint32_t chunk);
// target + "." + (total + remote date) modulo 2^32.
std::string PartialFileName(const std::string& target, uint32_t total, uint32_t remoteDate);
// Whether a file name is a partial file of the target name: the target
// name, a dot and one or more digits (names only, case ignored).
bool IsPartialFileOf(const std::string& name, const std::string& targetName);
// Amount unit of the rate text: kilobytes above 100 KB, megabytes above 10 MB.
RateUnit RateUnitFor(uint32_t total);

// Within the first 1000 characters: a "<TITLE" ... "404" ... "</TITLE>" in
// that order, or "<HTML>", "<HEAD>", "<TITLE>", "</TITLE>" in that order
// (case ignored).
bool IsHtmlErrorText(const std::string& text);
// Whether the message for an error page may add a hint on IIS's MIME types.
enum class ErrorPageHint { None, IisMimeTypes };
// The message for an error page: the 404 text with the URL, and the IIS
// hint when asked and the text names IIS; the default otherwise.
std::string HtmlErrorPageText(bool isErrorPage, const std::string& text, const std::string& url,
                              const std::string& fallback, ErrorPageHint hint);

// The size of the next read: it starts at the first chunk, doubles while
// reads come back full within kQuickReadMs, and halves when one takes longer
// than kSlowReadMs (down to kSmallestRead), so that a read holds the window
// for about 100 ms at most on a slow link and costs next to nothing per byte
// on a fast one.
class ReadSizer {
 public:
  static constexpr int64_t kQuickReadMs = 20;
  static constexpr int64_t kSlowReadMs = 100;
  static constexpr uint32_t kSmallestRead = 1024;
  ReadSizer(uint32_t first, uint32_t largest);
  uint32_t Size() const { return size_; }
  void Done(uint32_t asked, uint32_t got, int64_t ms);

 private:
  uint32_t smallest_, largest_, size_;
};

// The largest read of a transfer paced to bytesPerSecond (0: unpaced):
// about 50 ms worth, so the schedule is kept in small steps.
uint32_t LargestReadFor(uint32_t bytesPerSecond);
// How long to wait after `bytes` arrived `elapsedMs` after the start so that
// the average stays at bytesPerSecond; 0 when behind the schedule or
// unpaced. Only the schedule waits, never a fixed pause per read, so a link
// slower than the cap is never slowed further.
int64_t PaceWaitMs(uint64_t bytes, uint32_t bytesPerSecond, int64_t elapsedMs);

// When a transfer shows progress: every kProgressIntervalMs at most, and
// once at the end. One progress step stands for one unit of bytes (the
// first chunk size), so the bar's range stays what it was with one step per
// 8 KiB read, whatever sizes the reads have.
class ProgressMeter {
 public:
  // startDone: bytes already there (a resumed transfer).
  ProgressMeter(uint32_t unit, uint32_t startDone);
  struct Update {
    int steps = 0;         // units completed since the last update
    uint32_t bytes = 0;    // bytes since the last update
  };
  // After a read with `done` bytes in all: whether to show an update now.
  bool Due(uint32_t done, int64_t nowMs, Update& update);
  // The rest at the end of a transfer; false when nothing is left to show.
  bool Final(uint32_t done, Update& update);

 private:
  Update Take(uint32_t done);
  uint32_t unit_, shownDone_;
  int64_t shownUnits_;
  int64_t lastMs_ = 0;
  bool shownOnce_ = false;
};

// Conditions and range of one request, as extra request headers.
struct RequestConditions {
  uint32_t rangeFrom = 0;      // 0: no range
  std::string ifRange;         // validator that must still hold for the range
  std::string ifNoneMatch;     // ETag of the copy at hand
  std::string ifModifiedSince; // Last-Modified of the copy at hand
};
std::string RequestHeaderText(const RequestConditions& conditions);

// A partial file is continued only when its name still matches the
// remote length and date, the server gave a validator for If-Range, and
// bytes are still missing.
bool CanResume(int64_t partialSize, uint32_t total, bool haveValidator);
// "bytes FIRST-LAST/COMPLETE"; false for anything else ("*" included).
bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& complete);
// A 206 continues a partial file of `from` bytes only with exactly the
// rest of the announced whole.
bool RangeContinues(const std::string& contentRange, uint32_t from, uint64_t& complete);
// The statuses whose body is the file: 200, or 206 when a range was asked.
bool StatusDeliversFile(int status, bool rangeAsked);

// The User-Agent of a caller that names none.
constexpr char kPlainUserAgent[] = "Brelok";

// What a download is asked for beyond its URL and target.
struct DownloadOptions {
  std::string user, password;
  // Paced to this average (the agent's background downloads); 0: as fast as
  // the link goes.
  uint32_t maxBytesPerSecond = 0;
  // A longer body is refused, announced or as it arrives (in memory or in
  // the target); 0: no limit.
  uint32_t maxBytes = 0;
  // A conditional fetch: the validators of the copy at hand.
  std::string ifNoneMatch, ifModifiedSince;
  // Sent as User-Agent, so that a publisher reading the server's log sees
  // who asks; "": kPlainUserAgent.
  std::string userAgent;
};

// A download that succeeded: the whole body is in the target (or the
// content), or the server said the copy at hand is current.
struct Transfer {
  bool unchanged = false;     // 304: nothing was transferred
  int status = 0;             // HTTP status of the answer
  uint32_t resumedFrom = 0;   // bytes a partial file held already
  // The answer's validators, for the next conditional fetch.
  std::string etag, lastModified;
};

enum class DownloadFaultKind {
  NoConnection,  // WinINet is missing, or the URL did not open
  NotFound,      // 404, 410, or an empty 200
  Status,        // another status that delivers no file
  WrongRange,    // a 206 with bytes other than the rest of the file
  TooLong,       // longer than the caller's limit
  Incomplete,    // the body broke off, or its length was not announced
  Cancelled,     // CancelDownloads
  LocalFile,     // the target could not be written
};
// Why a download failed; the target is untouched. The server's status and
// Retry-After travel with it, so that a caller can honour a request to wait.
struct DownloadFault {
  DownloadFaultKind kind = DownloadFaultKind::NoConnection;
  int status = 0;          // HTTP status of the answer, 0 when none came
  std::string retryAfter;  // the answer's Retry-After as sent ("" when none)
};
using DownloadResult = Result<Transfer, DownloadFault>;
Error<DownloadFault> DownloadFailure(DownloadFaultKind kind, std::string detail, int status = 0,
                                     std::string retryAfter = {});
