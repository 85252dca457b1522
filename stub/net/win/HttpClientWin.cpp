#include "net/win/HttpClientWin.h"

#include <vector>

#include "foundation/LogTexts.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"
#include "foundation/win/ClockAndLocale.h"
#include "net/BytesRate.h"

namespace {

HMODULE g_winInet = nullptr;
bool g_downloadCancel = false;

using GetConnectedStateFn = BOOL(WINAPI*)(LPDWORD, DWORD);
using OpenFn = HINTERNET(WINAPI*)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
using OpenUrlFn = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
using QueryInfoFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
using ReadFileFn = BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD);
using CloseHandleFn = BOOL(WINAPI*)(HINTERNET);
using LastResponseFn = BOOL(WINAPI*)(LPDWORD, LPSTR, LPDWORD);
using SetOptionFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
using ConnectFn = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
using OpenRequestFn = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR*, DWORD, DWORD_PTR);
using SendRequestFn = BOOL(WINAPI*)(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD);

// One slot per entry point; an empty slot is looked up again next time.
struct Slots {
  GetConnectedStateFn getConnectedState = nullptr;
  OpenFn open = nullptr;
  OpenUrlFn openUrl = nullptr;
  QueryInfoFn queryInfo = nullptr;
  ReadFileFn readFile = nullptr;
  CloseHandleFn closeHandle = nullptr;
  LastResponseFn lastResponse = nullptr;
  SetOptionFn setOption = nullptr;
  ConnectFn connect = nullptr;
  OpenRequestFn openRequest = nullptr;
  SendRequestFn sendRequest = nullptr;
} g_slots;

template <typename Fn>
bool Bound(Fn& slot, const char* name) {
  if (!slot) slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(BindWinInet(name)));
  return slot != nullptr;
}

constexpr DWORD kDownloadTimeoutMs = 180000;
// Always from the server, and never into WinINet's own cache: a package
// would otherwise be written twice and stay in the user's cache.
// Messages are dispatched between reads at most this often: a trip to the
// window server after every read would cost more than a fast read itself,
// and the window still answers within about this time.
constexpr int64_t kPumpIntervalMs = 10;
constexpr DWORD kFetchFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

HINTERNET OpenInternet(const std::string& agent) {
  if (!Bound(g_slots.open, "InternetOpenA")) return nullptr;
  return g_slots.open(agent.empty() ? kPlainUserAgent : agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                      nullptr, 0);
}

void CloseInternetHandle(HINTERNET handle) {
  if (handle && Bound(g_slots.closeHandle, "InternetCloseHandle")) g_slots.closeHandle(handle);
}

// An Internet handle closed when it goes out of scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~InternetHandle() { CloseInternetHandle(handle_); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

bool ReadChunk(HINTERNET request, char* buffer, DWORD size, DWORD& got) {
  got = 0;
  if (!Bound(g_slots.readFile, "InternetReadFile")) return false;
  return g_slots.readFile(request, buffer, size, &got) != FALSE;
}

std::string Pid() { return IntToStr(GetCurrentProcessId()); }

// Partial files of earlier attempts: each one's path goes to `found`, which
// says whether to go on. The mask "target.*" also matches the target itself,
// which must survive a failed transfer: names are checked.
template <typename Found>
void ForEachPartial(const std::string& target, Found found) {
  const std::string folder = PathDirectory(target);
  const std::string name = target.substr(folder.size());
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((target + ".*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPartialFileOf(entry.cFileName, name) &&
        !found(folder + entry.cFileName))
      break;
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

void DeleteStalePartials(const std::string& target) {
  ForEachPartial(target, [](const std::string& path) { return DeleteFileA(path.c_str()), true; });
}

bool HasPartial(const std::string& target) {
  bool any = false;
  ForEachPartial(target, [&any](const std::string&) { return any = true, false; });
  return any;
}

bool QueryNumber(HINTERNET request, DWORD what, DWORD& value) {
  DWORD size = sizeof value;
  return Bound(g_slots.queryInfo, "HttpQueryInfoA") &&
         g_slots.queryInfo(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr);
}

std::string QueryText(HINTERNET request, DWORD what) {
  char text[512];
  DWORD size = sizeof text - 1;
  if (!Bound(g_slots.queryInfo, "HttpQueryInfoA") || !g_slots.queryInfo(request, what, text, &size, nullptr)) {
    return "";
  }
  return std::string(text, size < sizeof text ? size : sizeof text - 1);
}

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  return QueryNumber(request, HTTP_QUERY_STATUS_CODE, status) ? int(status) : 0;
}

// What a length probe learnt about the remote file: enough to decide whether
// a partial file may be continued.
struct RemoteFile {
  bool answered = false;
  uint32_t total = kUnknownLength;
  uint32_t date = 0;
  std::string validator;  // for If-Range: a strong ETag, else Last-Modified
};

// The URL opened in an Internet handle of its own, asking for the first
// byte only: a server that knows ranges sends one byte instead of starting
// the whole body, and its Content-Range tells the whole length.
RemoteFile AskRemoteFile(const std::string& url, const std::string& agent) {
  RemoteFile remote;
  HINTERNET internet = OpenInternet(agent);
  if (!internet) return remote;
  const std::string headers = "Range: bytes=0-0\r\n";
  if (Bound(g_slots.openUrl, "InternetOpenUrlA")) {
    if (HINTERNET request = g_slots.openUrl(internet, url.c_str(), headers.c_str(), DWORD(-1), INTERNET_FLAG_NO_CACHE_WRITE, 0)) {
      remote.answered = true;
      const int status = QueryStatus(request);
      uint64_t first = 0, last = 0, complete = 0;
      if (status == 206 && ParseContentRange(QueryText(request, HTTP_QUERY_CONTENT_RANGE), first, last, complete) &&
          complete < kUnknownLength) {
        remote.total = uint32_t(complete);
      } else if (status == 200) {
        remote.total = HTTP_QueryContentLength(request);
      }
      remote.date = HTTP_QueryLastModified(request);
      const std::string etag = QueryText(request, HTTP_QUERY_ETAG);
      if (!etag.empty() && etag.compare(0, 2, "W/") != 0) {
        remote.validator = etag;
      } else if (remote.date != 0) {
        remote.validator = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
      }
      CloseInternetHandle(request);
    }
  }
  CloseInternetHandle(internet);
  return remote;
}

}  // namespace

FARPROC BindWinInet(const char* name) {
  if (!g_winInet) g_winInet = LoadSystemLibrary("WinINet.dll");
  return g_winInet ? GetProcAddress(g_winInet, name) : nullptr;
}

void UnbindWinInet() {
  if (g_winInet) FreeLibrary(g_winInet);
  g_winInet = nullptr;
  g_slots = Slots();
}

bool InternetConnected(std::string& error) {
  error.clear();
  DWORD flags = 0;
  if (Bound(g_slots.getConnectedState, "InternetGetConnectedState") && g_slots.getConnectedState(&flags, 0)) {
    return true;
  }
  error = GetLastErrorText();
  return false;
}

void InternetLastResponseText(std::string& text) {
  text.clear();
  DWORD code = 0, length = 0;
  if (!Bound(g_slots.lastResponse, "InternetGetLastResponseInfoA")) return;
  g_slots.lastResponse(&code, nullptr, &length);
  if (length == 0) return;
  std::vector<char> buffer(length + 1);
  if (g_slots.lastResponse(&code, buffer.data(), &length)) text.assign(buffer.data(), length);
}

int32_t HTTP_GetFileSize(const std::string& url, const std::string& userAgent) {
  const RemoteFile remote = AskRemoteFile(url, userAgent);
  if (!remote.answered) return -1;
  const int32_t result = int32_t(remote.total);
  WriteTrace("HTTP_GetFileSize=" + IntToStr(result) + "  " + url);
  return result;
}

uint32_t HTTP_QueryContentLength(HINTERNET request) {
  DWORD length = kUnknownLength, size = sizeof length;
  if (Bound(g_slots.queryInfo, "HttpQueryInfoA")) {
    if (!g_slots.queryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)) {
      length = kUnknownLength;
    }
  }
  return length;
}

uint32_t HTTP_QueryLastModified(HINTERNET request) {
  SYSTEMTIME time = {};
  DWORD size = sizeof time;
  static_assert(sizeof(SYSTEMTIME) == 16, "time record size");
  if (!Bound(g_slots.queryInfo, "HttpQueryInfoA")) return 0;
  if (!g_slots.queryInfo(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &size, nullptr)) {
    return 0;
  }
  return SystemTimeToFileDate(time);
}

void HTTP_SetTimeouts(HINTERNET internet, DWORD ms) {
  const DWORD options[] = {INTERNET_OPTION_CONNECT_TIMEOUT,      INTERNET_OPTION_RECEIVE_TIMEOUT,
                           INTERNET_OPTION_SEND_TIMEOUT,         INTERNET_OPTION_RECEIVE_TIMEOUT,
                           INTERNET_OPTION_SEND_TIMEOUT,         INTERNET_OPTION_DATA_RECEIVE_TIMEOUT,
                           INTERNET_OPTION_DATA_SEND_TIMEOUT};
  if (!Bound(g_slots.setOption, "InternetSetOptionA")) return;
  for (DWORD option : options) {
    DWORD value = ms;
    g_slots.setOption(internet, option, &value, sizeof value);
  }
}

HINTERNET HTTP_OpenRequest(HINTERNET internet, const std::string& url, const std::string& user,
                           const std::string& password, const std::string& headers) {
  if (user.empty()) {
    if (!internet || !Bound(g_slots.openUrl, "InternetOpenUrlA")) return nullptr;
    return g_slots.openUrl(internet, UrlToOpen(url).c_str(), headers.empty() ? nullptr : headers.c_str(),
                           headers.empty() ? 0 : DWORD(-1), kFetchFlags, 0);
  }
  std::string host, object;
  uint16_t port = INTERNET_DEFAULT_HTTP_PORT;
  SplitCredentialUrl(url, host, port, object);
  if (!Bound(g_slots.connect, "InternetConnectA") || !Bound(g_slots.openRequest, "HttpOpenRequestA") ||
      !Bound(g_slots.sendRequest, "HttpSendRequestA")) {
    return nullptr;
  }
  HINTERNET connection = g_slots.connect(internet, host.c_str(), port, user.c_str(), password.c_str(),
                                         INTERNET_SERVICE_HTTP, 0, 0);
  if (!connection) return nullptr;
  // The connection closes with the Internet handle.
  HINTERNET request =
      g_slots.openRequest(connection, "GET", object.c_str(), nullptr, nullptr, nullptr, kFetchFlags, 0);
  if (!request) return nullptr;
  if (!g_slots.sendRequest(request, headers.empty() ? nullptr : headers.c_str(), headers.empty() ? 0 : DWORD(-1),
                           nullptr, 0)) {
    CloseInternetHandle(request);
    return nullptr;
  }
  return request;
}

namespace {

// The partial file, held open while the transfer runs. Writes go to the
// system's cache; the file can be read and deleted by others meanwhile.
class PartialFile {
 public:
  ~PartialFile() { Close(); }
  bool Open(const std::string& path, bool append) {
    file_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE && (!append || SeekFile(file_, 0, 2) >= 0);
  }
  bool Write(const char* data, DWORD size) {
    DWORD written = 0;
    return file_ != INVALID_HANDLE_VALUE && WriteFile(file_, data, size, &written, nullptr) && written == size;
  }
  void Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

std::string ReadErrorText(const std::string& display) {
  std::string error = display + " --- Error downloading file";
  std::string detail = GetLastErrorText();
  if (detail.empty()) InternetLastResponseText(detail);
  if (!detail.empty()) error += " (" + detail + ")";
  return error;
}

// The partial file of the target that may be continued, or "" (and stale
// ones deleted) when there is none. Only a partial file at hand is worth
// asking the server about first: a fresh download costs one request.
std::string ResumablePartial(const std::string& url, const std::string& target, const std::string& agent,
                             RemoteFile& remote, int64_t& size) {
  size = 0;
  if (target.empty() || !HasPartial(target)) return "";
  remote = AskRemoteFile(url, agent);
  const std::string partial = PartialFileName(target, remote.total, remote.date);
  if (GetFileAttributesA(partial.c_str()) != INVALID_FILE_ATTRIBUTES) size = GetFileSizeByName(partial);
  if (CanResume(size, remote.total, !remote.validator.empty())) return partial;
  size = 0;
  DeleteStalePartials(target);
  return "";
}

// A caller that watches the transfer gives its window, which comes up as the
// bytes start to arrive; a transfer in the background gives none. (A window
// handle, never one of the message box's small display-mode numbers.)
void ShowWatchingWindow(HWND window) {
  if (window) ShowWindow(window, SW_SHOW);
}

// Dispatches the thread's messages until ms have passed; ends early when
// the transfer is cancelled meanwhile.
void WaitPaced(int64_t ms) {
  const int64_t deadline = TickMs() + ms;
  for (int64_t left = ms; left > 0; left = deadline - TickMs()) {
    YieldX(int(left < 10 ? left : 10));
    if (g_downloadCancel) return;
  }
}

// One download, step by step: the resume plan, the request, the answer's
// status and length, the body into the partial file (or the content), and
// the partial file renamed to the target once whole.
class Download {
 public:
  Download(HWND window, const std::string& url, const std::string& target, const DownloadOptions& options,
           std::string& content, ProgressDispatcher* progress)
      : window_(window), url_(url), target_(target), display_(DownloadDisplayName(url)), options_(options),
        content_(content), progress_(progress) {}

  DownloadResult Run() {
    content_.clear();
    PlanResume();
    InternetHandle internet(OpenInternet(options_.userAgent));
    if (!internet) return DownloadFailure(DownloadFaultKind::NoConnection, "Unable to initialize \"WinINet.dll\"");
    HTTP_SetTimeouts(internet.Get(), kDownloadTimeoutMs);
    InternetHandle request(HTTP_OpenRequest(internet.Get(), url_, options_.user, options_.password,
                                            RequestHeaderText(conditions_)));
    if (!request)
      return DownloadFailure(DownloadFaultKind::NoConnection, "Unable to open Internet Connection: " + url_);
    Transfer transfer = TRY(ReadAnswer(request.Get()));
    if (transfer.unchanged) return transfer;
    TRY(ReceiveBody(request.Get()));
    TRY(CheckWhole());
    return transfer;
  }

 private:
  // A partial file of the target that the server's file still matches is
  // continued with a range that holds only while the file is unchanged.
  void PlanResume() {
    conditions_.ifNoneMatch = options_.ifNoneMatch;
    conditions_.ifModifiedSince = options_.ifModifiedSince;
    int64_t partialSize = 0;
    partial_ = ResumablePartial(url_, target_, options_.userAgent, remote_, partialSize);
    if (partial_.empty()) return;
    conditions_.rangeFrom = uint32_t(partialSize);
    conditions_.ifRange = remote_.validator;
  }

  // The status and headers: a file on its way, the copy at hand current,
  // or the reason why nothing comes.
  Result<Transfer, DownloadFault> ReadAnswer(HINTERNET request) {
    Transfer transfer;
    transfer.status = QueryStatus(request);
    transfer.etag = QueryText(request, HTTP_QUERY_ETAG);
    transfer.lastModified = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
    const int status = status_ = transfer.status;
    const bool rangeAsked = conditions_.rangeFrom > 0;
    const bool conditional = !conditions_.ifNoneMatch.empty() || !conditions_.ifModifiedSince.empty();
    total_ = HTTP_QueryContentLength(request);
    uint64_t complete = 0;
    if (status == 304 && conditional) {
      transfer.unchanged = true;
      return transfer;
    }
    if (status == 404 || status == 410) return NotFound(status);
    if (!StatusDeliversFile(status, rangeAsked)) {
      if (status == 416) DeleteFileA(partial_.c_str());
      return DownloadFailure(DownloadFaultKind::Status,
                             display_ + " --- HTTP status " + IntToStr(status) + " (" +
                                 QueryText(request, HTTP_QUERY_STATUS_TEXT) + ")",
                             status, QueryText(request, HTTP_QUERY_RETRY_AFTER));
    }
    const std::string range = status == 206 ? QueryText(request, HTTP_QUERY_CONTENT_RANGE) : std::string();
    if (status == 206 && (!RangeContinues(range, conditions_.rangeFrom, complete) || complete != remote_.total)) {
      // Bytes from elsewhere in the file, or of another file: the partial
      // file can no longer be trusted.
      DeleteFileA(partial_.c_str());
      return DownloadFailure(DownloadFaultKind::WrongRange,
                             display_ + " --- Error downloading file (wrong Content-Range: " + range + ")", status);
    }
    if (status == 200 && total_ == 0) return NotFound(status);
    if (options_.maxBytes > 0 && total_ != kUnknownLength && total_ > options_.maxBytes) return TooLong(status);
    if (status == 206) {
      done_ = conditions_.rangeFrom;
      total_ = uint32_t(complete);
      transfer.resumedFrom = done_;
    } else if (!target_.empty()) {
      // A new whole (the server ignored the range or the file changed).
      partial_ = PartialFileName(target_, total_, HTTP_QueryLastModified(request));
      DeleteStalePartials(target_);
    }
    return transfer;
  }

  Error<DownloadFault> NotFound(int status) const {
    return DownloadFailure(DownloadFaultKind::NotFound, url_ + " --- File Not Found !", status);
  }

  Error<DownloadFault> TooLong(int status) const {
    return DownloadFailure(DownloadFaultKind::TooLong,
                           display_ + " --- Error downloading file (longer than " + IntToStr(options_.maxBytes) +
                               " bytes)",
                           status);
  }

  Error<DownloadFault> LocalFileError() const {
    return DownloadFailure(DownloadFaultKind::LocalFile,
                           display_ + " --- Error downloading file (" + GetLastErrorText() + ")");
  }

  // The body in growing reads with no pauses, the thread's messages
  // dispatched between them, progress at most every kProgressIntervalMs,
  // paced when the options ask for a rate. A cancel wins over any other
  // reason.
  Result<void, DownloadFault> ReceiveBody(HINTERNET request) {
    ShowWatchingWindow(window_);
    if (!target_.empty() && !file_.Open(partial_, done_ > 0)) return LocalFileError();
    const uint32_t chunk = ChunkSizeFor(total_);
    if (progress_) progress_->Init(int((done_ + chunk / 2) / chunk) + 1, int(ProgressMaximum(total_, chunk)));
    BytesRate rate(RateUnitFor(total_), TransferClock);
    ProgressMeter meter(chunk, done_);
    auto show = [&](const ProgressMeter::Update& update) {
      progress_->Advance(update.steps, rate.ProgressText(total_, done_, update.bytes));
    };
    Result<void, DownloadFault> received = ReadAll(request, chunk, [&](int64_t now) {
      ProgressMeter::Update update;
      if (progress_ && meter.Due(done_, now, update)) show(update);
    });
    ProgressMeter::Update update;
    if (progress_ && !g_downloadCancel && meter.Final(done_, update)) show(update);
    file_.Close();
    if (g_downloadCancel) return DownloadFailure(DownloadFaultKind::Cancelled, "Download Aborted");
    return received;
  }

  template <typename Shown>
  Result<void, DownloadFault> ReadAll(HINTERNET request, uint32_t chunk, Shown shown) {
    const uint32_t largest = LargestReadFor(options_.maxBytesPerSecond);
    ReadSizer sizer(chunk, largest);
    std::vector<char> buffer(largest);
    const uint32_t startDone = done_;
    const int64_t started = TickMs();
    int64_t pumped = started - kPumpIntervalMs;
    for (;;) {
      if (TickMs() - pumped >= kPumpIntervalMs) {
        YieldX(-1);
        pumped = TickMs();
      }
      const uint32_t asked = sizer.Size();
      DWORD got = 0;
      const int64_t before = TickMs();
      const bool ok = ReadChunk(request, buffer.data(), asked, got);
      const int64_t now = TickMs();
      sizer.Done(asked, got, now - before);
      if (!ok) return DownloadFailure(DownloadFaultKind::Incomplete, ReadErrorText(display_));
      if (options_.maxBytes > 0 && uint64_t(done_) + got > options_.maxBytes) return TooLong(status_);
      if (!target_.empty()) {
        if (!file_.Write(buffer.data(), got)) return LocalFileError();
      } else {
        content_.append(buffer.data(), got);
      }
      done_ += got;
      if (got > 0) shown(now);
      if (got == 0 || g_downloadCancel) return {};
      const int64_t wait = PaceWaitMs(done_ - startDone, options_.maxBytesPerSecond, TickMs() - started);
      if (wait > 0) WaitPaced(wait);
    }
  }

  // Only a complete transfer takes the target name; a short, long or
  // unannounced one says so instead of passing for a success.
  Result<void, DownloadFault> CheckWhole() {
    const std::string incomplete = display_ + " --- Error downloading file (" + IntToStr(done_) +
                                   (total_ == kUnknownLength ? " bytes, length not announced)"
                                                             : " of " + IntToStr(total_) + " bytes)");
    const bool whole = target_.empty() ? total_ == kUnknownLength || done_ == total_
                                       : GetFileSizeByName(partial_) == int64_t(total_);
    if (!whole) return DownloadFailure(DownloadFaultKind::Incomplete, incomplete);
    if (target_.empty()) return {};
    DeleteFileA(target_.c_str());
    if (!MoveFileA(partial_.c_str(), target_.c_str())) return LocalFileError();
    return {};
  }

  const HWND window_;
  const std::string& url_;
  const std::string& target_;
  const std::string display_;
  const DownloadOptions& options_;
  std::string& content_;
  ProgressDispatcher* const progress_;
  RemoteFile remote_;
  RequestConditions conditions_;
  std::string partial_;
  PartialFile file_;
  uint32_t total_ = kUnknownLength;
  uint32_t done_ = 0;
  int status_ = 0;
};

}  // namespace

DownloadResult HTTP_Download(HWND window, const std::string& url, const std::string& target,
                             const DownloadOptions& options, std::string& content, ProgressDispatcher* progress) {
  DownloadResult result = Download(window, url, target, options, content, progress).Run();
  if (!result || result.Value().unchanged) content.clear();
  if (!result) WriteTrace(Pid() + kTraceIncrementalDownload + result.Detail());
  return result;
}

void CancelDownloads() { g_downloadCancel = true; }
void AllowDownloads() { g_downloadCancel = false; }
bool DownloadCancelled() { return g_downloadCancel; }

bool IsHtmlErrorPage(const std::string& fileName, const std::string& text) {
  if (!fileName.empty() && GetFileAttributesA(fileName.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return IsHtmlErrorText(ReadFilePart(fileName, 1000, Whitespace::Keep, 0));
  }
  return IsHtmlErrorText(text);
}

std::string HtmlErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                                 const std::string& fallback, ErrorPageHint hint) {
  return HtmlErrorPageText(IsHtmlErrorPage(fileName, text), text, url, fallback, hint);
}

// A pause of 0 ms only lets the waiting messages through: no sleep.
void ProgBarPause(int ms) {
  if (ms > 0)
    WaitWithMessages(0, ms);
  else
    YieldX(-1);
}
uint32_t TransferClock() { return uint32_t(TickMs()); }
