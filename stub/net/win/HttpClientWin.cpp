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

const char kAgentQuery[] = "HTTP_Connect_2";
const char kAgentDownload[] = "HTTP_Connect_3";
constexpr DWORD kDownloadTimeoutMs = 180000;
// Always from the server, and never into WinINet's own cache: a package
// would otherwise be written twice and stay in the user's cache.
// Messages are dispatched between reads at most this often: a trip to the
// window server after every read would cost more than a fast read itself,
// and the window still answers within about this time.
constexpr int64_t kPumpIntervalMs = 10;
constexpr DWORD kFetchFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

HINTERNET OpenInternet(const char* agent) {
  if (!Bound(g_slots.open, "InternetOpenA")) return nullptr;
  return g_slots.open(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

void CloseInternetHandle(HINTERNET handle) {
  if (handle && Bound(g_slots.closeHandle, "InternetCloseHandle")) g_slots.closeHandle(handle);
}

bool ReadChunk(HINTERNET request, char* buffer, DWORD size, DWORD& got) {
  got = 0;
  if (!Bound(g_slots.readFile, "InternetReadFile")) return false;
  return g_slots.readFile(request, buffer, size, &got) != FALSE;
}

std::string Pid() { return IntToStr(GetCurrentProcessId()); }

// Partial files of earlier attempts. The mask "target.*" also matches the
// target itself, which must survive a failed transfer: names are checked.
void DeleteStalePartials(const std::string& target) {
  const std::string folder = PathDirectory(target);
  const std::string name = target.substr(folder.size());
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((target + ".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPartialFileOf(found.cFileName, name)) {
      DeleteFileA((folder + found.cFileName).c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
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

// What the pre-open learnt about the remote file: enough to decide whether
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
RemoteFile AskRemoteFile(const std::string& url, const RequestConditions& conditions) {
  RemoteFile remote;
  HINTERNET internet = OpenInternet(kAgentQuery);
  if (!internet) return remote;
  const std::string headers = "Range: bytes=0-0\r\n" + RequestHeaderText(conditions);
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

void HTTP_Connect(const std::string& url) { AskRemoteFile(url, RequestConditions()); }

int32_t HTTP_GetFileSize(const std::string& url) {
  HTTP_Connect(url);
  const RemoteFile remote = AskRemoteFile(url, RequestConditions());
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

// The partial file of the target that the pre-open's facts still match, or
// "" (and stale ones deleted) when there is none to continue.
std::string ResumablePartial(const std::string& target, const RemoteFile& remote, int64_t& size) {
  size = 0;
  if (target.empty()) return "";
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

}  // namespace

DownloadResult HTTP_Download(HWND window, const std::string& url, const std::string& target,
                             const DownloadOptions& options, std::string& content, ProgressDispatcher* progress) {
  const std::string display = DownloadDisplayName(url);
  DownloadResult result;
  std::string& error = result.error;
  content.clear();
  RequestConditions conditions;
  conditions.ifNoneMatch = options.ifNoneMatch;
  conditions.ifModifiedSince = options.ifModifiedSince;

  // The pre-open: what it learns decides whether a partial file goes on.
  const RemoteFile remote = AskRemoteFile(url, conditions);
  int64_t partialSize = 0;
  std::string partial = ResumablePartial(target, remote, partialSize);
  if (!partial.empty()) {
    conditions.rangeFrom = uint32_t(partialSize);
    conditions.ifRange = remote.validator;
  }
  const bool rangeAsked = conditions.rangeFrom > 0;
  uint32_t done = 0;

  HINTERNET internet = OpenInternet(kAgentDownload);
  if (!internet) {
    error = "Unable to initialize \"WinINet.dll\"";
  } else {
    HTTP_SetTimeouts(internet, kDownloadTimeoutMs);
    HINTERNET request = HTTP_OpenRequest(internet, url, options.user, options.password, RequestHeaderText(conditions));
    if (!request) {
      error = "Unable to open Internet Connection: " + url;
    } else {
      result.status = QueryStatus(request);
      result.etag = QueryText(request, HTTP_QUERY_ETAG);
      result.lastModified = QueryText(request, HTTP_QUERY_LAST_MODIFIED);
      uint32_t total = HTTP_QueryContentLength(request);
      const uint32_t remoteDate = HTTP_QueryLastModified(request);
      const bool conditional = !conditions.ifNoneMatch.empty() || !conditions.ifModifiedSince.empty();
      uint64_t complete = 0;
      if (result.status == 304 && conditional) {
        result.outcome = DownloadOutcome::Unchanged;
      } else if (result.status == 404 || result.status == 410) {
        error = url + " --- File Not Found !";
      } else if (!StatusDeliversFile(result.status, rangeAsked)) {
        error = display + " --- HTTP status " + std::to_string(result.status) + " (" +
                QueryText(request, HTTP_QUERY_STATUS_TEXT) + ")";
        if (result.status == 416) DeleteFileA(partial.c_str());
      } else if (result.status == 206 &&
                 (!RangeContinues(QueryText(request, HTTP_QUERY_CONTENT_RANGE), conditions.rangeFrom, complete) ||
                  complete != remote.total)) {
        // Bytes from elsewhere in the file, or of another file: the partial
        // file can no longer be trusted.
        error = display + " --- Error downloading file (wrong Content-Range: " +
                QueryText(request, HTTP_QUERY_CONTENT_RANGE) + ")";
        DeleteFileA(partial.c_str());
      } else if (result.status == 200 && total == 0) {
        error = url + " --- File Not Found !";
      } else if (options.maxBytes == 0 || total == kUnknownLength || total <= options.maxBytes) {
        if (result.status == 206) {
          done = conditions.rangeFrom;
          total = uint32_t(complete);
          result.resumedFrom = done;
        } else if (!target.empty()) {
          // A new whole (the server ignored the range or the file changed).
          partial = PartialFileName(target, total, remoteDate);
          DeleteStalePartials(target);
        }
        ShowWatchingWindow(window);
        PartialFile file;
        if (!target.empty() && !file.Open(partial, done > 0)) {
          error = display + " --- Error downloading file (" + GetLastErrorText() + ")";
        } else {
          const uint32_t chunk = ChunkSizeFor(total);
          if (progress) progress->Init(int((done + chunk / 2) / chunk) + 1, int(ProgressMaximum(total, chunk)));
          BytesRate rate(RateInKilobytes(total), RateInMegabytes(total), TransferClock);
          ProgressMeter meter(chunk, done);
          ReadSizer sizer(chunk, LargestReadFor(options.maxBytesPerSecond));
          std::vector<char> buffer(LargestReadFor(options.maxBytesPerSecond));
          const uint32_t startDone = done;
          const int64_t started = TickMs();
          auto show = [&](const ProgressMeter::Update& update) {
            progress->Advance(update.steps, rate.ProgressText(total, done, update.bytes));
          };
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
            if (!ok) {
              got = 0;
              error = ReadErrorText(display);
            } else if (options.maxBytes > 0 && uint64_t(done) + got > options.maxBytes) {
              error = display + " --- Error downloading file (longer than " + std::to_string(options.maxBytes) +
                      " bytes)";
              got = 0;
            } else if (!target.empty()) {
              if (!file.Write(buffer.data(), got)) {
                error = display + " --- Error downloading file (" + GetLastErrorText() + ")";
                got = 0;
              }
            } else {
              content.append(buffer.data(), got);
            }
            done += got;
            ProgressMeter::Update update;
            if (got > 0 && progress && meter.Due(done, now, update)) show(update);
            if (got == 0 || g_downloadCancel) break;
            const int64_t wait = PaceWaitMs(done - startDone, options.maxBytesPerSecond, TickMs() - started);
            if (wait > 0) WaitPaced(wait);
          }
          ProgressMeter::Update update;
          if (progress && !g_downloadCancel && meter.Final(done, update)) show(update);
          file.Close();
          if (g_downloadCancel) error = "Download Aborted";
          // Only a complete transfer takes the target name; a short, long or
          // unannounced one says so instead of passing for a success.
          const std::string incomplete = display + " --- Error downloading file (" + std::to_string(done) +
                                         (total == kUnknownLength ? " bytes, length not announced)"
                                                                  : " of " + std::to_string(total) + " bytes)");
          if (!target.empty()) {
            if (error.empty() && GetFileSizeByName(partial) == int64_t(total)) {
              DeleteFileA(target.c_str());
              if (!MoveFileA(partial.c_str(), target.c_str())) {
                error = display + " --- Error downloading file (" + GetLastErrorText() + ")";
              }
            } else if (error.empty()) {
              error = incomplete;
            }
          } else if (total != kUnknownLength && done != total && error.empty()) {
            error = incomplete;
          }
          if (error.empty()) result.outcome = DownloadOutcome::Complete;
        }
      } else {
        error = display + " --- Error downloading file (longer than " + std::to_string(options.maxBytes) + " bytes)";
      }
      CloseInternetHandle(request);
    }
    CloseInternetHandle(internet);
  }
  if (result.outcome != DownloadOutcome::Complete) content.clear();
  if (!error.empty()) WriteTrace(Pid() + kTraceIncrementalDownload + error);
  return result;
}

void HTTP_DownloadFile_Incremental(HWND window, const std::string& url, const std::string& target,
                                   const std::string& user, const std::string& password, std::string& content,
                                   ProgressDispatcher* progress, std::string& error) {
  DownloadOptions options;
  options.user = user;
  options.password = password;
  error = HTTP_Download(window, url, target, options, content, progress).error;
}

void HTTP_DownloadFile(HWND window, const std::string& url, const std::string& target, std::string& content,
                       ProgressDispatcher* progress, std::string& error) {
  HTTP_DownloadFile_Incremental(window, url, target, "", "", content, progress, error);
}

void SetDownloadCancel(bool cancel) { g_downloadCancel = cancel; }
bool DownloadCancelled() { return g_downloadCancel; }

bool IsHtmlErrorPage(const std::string& fileName, const std::string& text) {
  if (!fileName.empty() && GetFileAttributesA(fileName.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return IsHtmlErrorText(ReadFilePart(fileName, 1000, Whitespace::Keep, 0));
  }
  return IsHtmlErrorText(text);
}

std::string HtmlErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                                 const std::string& fallback, bool iisHint) {
  return HtmlErrorPageText(IsHtmlErrorPage(fileName, text), text, url, fallback, iisHint);
}

// A pause of 0 ms only lets the waiting messages through: no sleep.
void ProgBarPause(int ms) {
  if (ms > 0)
    WaitWithMessages(0, ms);
  else
    YieldX(-1);
}
uint32_t TransferClock() { return uint32_t(TickMs()); }
