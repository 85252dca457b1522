/*
 * Performs HTTP transfers with WinINet, which is loaded on first use and reached through entry
 * points looked up by name and cached in g_slots. Each public call opens its own Internet handle
 * and closes every handle it opened before returning. Queries use kAgentQuery and downloads use
 * kAgentDownload. HTTP_DownloadFile_Incremental reads the answer chunk by chunk into a partial
 * file beside the target, or into memory when the target is empty. It renames the partial to the
 * target only once the partial's size equals the announced length. A process-wide cancel flag and
 * the progress bar's stop request end the loop between chunks.
 */
#include "autoupdate/win/InetHTTPWin.h"

#include <memory>
#include <vector>

#include "autoupdate/BytesRate.h"
#include "foundation/BDebug.h"
#include "foundation/Utils.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/UtilsWin.h"
#include "foundation/win/Win64.h"

namespace {

// Module handle of WinINet.dll, set by the first BindWinInet and cleared by UnbindWinInet.
HMODULE g_winInet = nullptr;
// Set only through SetDownloadCancel and never reset by a download, so once true every later
// download stops after its first chunk with "Download Aborted" until a caller clears it.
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
  // A failed lookup leaves the slot null, so the name is looked up again on the next call, and
  // callers fail instead of calling through null.
  if (!slot) slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(BindWinInet(name)));
  return slot != nullptr;
}

// User-agent strings for InternetOpenA: HTTP_Connect and HTTP_GetFileSize use the first, downloads
// the second.
const char kAgentQuery[] = "HTTP_Connect_2";
const char kAgentDownload[] = "HTTP_Connect_3";
// Three minutes, given to every timeout option of a download's Internet handle.
constexpr DWORD kDownloadTimeoutMs = 180000;

HINTERNET OpenInternet(const char* agent) {
  if (!Bound(g_slots.open, "InternetOpenA")) return nullptr;
  // INTERNET_OPEN_TYPE_PRECONFIG takes the proxy settings from the system configuration.
  return g_slots.open(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

HINTERNET OpenUrl(HINTERNET internet, const std::string& url, DWORD flags) {
  // Null in gives null out, so a failed OpenInternet needs no separate check before this.
  if (!internet || !Bound(g_slots.openUrl, "InternetOpenUrlA")) return nullptr;
  return g_slots.openUrl(internet, url.c_str(), nullptr, 0, flags, 0);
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
  // folder is the leading part of target and name the rest; found names carry no folder, so folder
  // is put back in front of each before deleting.
  const std::string name = target.substr(folder.size());
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((target + ".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Directories are skipped, and only names that IsPartialFileOf accepts for this target are
    // deleted.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPartialFileOf(found.cFileName, name)) {
      DeleteFileA((folder + found.cFileName).c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

FARPROC BindWinInet(const char* name) {
  if (!g_winInet) g_winInet = LoadSystemLibrary("WinINet.dll");
  return g_winInet ? GetProcAddress(g_winInet, name) : nullptr;
}

void UnbindWinInet() {
  if (g_winInet) FreeLibrary(g_winInet);
  g_winInet = nullptr;
  // The slots point into the freed module; emptying them makes the next call load the DLL again
  // and look every entry point up afresh.
  g_slots = Slots();
}

bool InternetConnected(std::string& error) {
  error.clear();
  DWORD flags = 0;
  if (Bound(g_slots.getConnectedState, "InternetGetConnectedState") && g_slots.getConnectedState(&flags, 0)) {
    return true;
  }
  // A missing entry point also reports not connected, with whatever last-error text the failed
  // lookup left.
  error = GetLastErrorText();
  return false;
}

void InternetLastResponseText(std::string& text) {
  text.clear();
  DWORD code = 0, length = 0;
  if (!Bound(g_slots.lastResponse, "InternetGetLastResponseInfoA")) return;
  // The first call, with no buffer, only asks for the length. The buffer gets one extra byte, and
  // text takes exactly length characters from the second call.
  g_slots.lastResponse(&code, nullptr, &length);
  if (length == 0) return;
  std::vector<char> buffer(length + 1);
  if (g_slots.lastResponse(&code, buffer.data(), &length)) text.assign(buffer.data(), length);
}

void HTTP_Connect(const std::string& url) {
  HINTERNET internet = OpenInternet(kAgentQuery);
  if (!internet) return;
  // Opens the URL once and closes it without reading; every failure here is ignored.
  CloseInternetHandle(OpenUrl(internet, url, 0));
  CloseInternetHandle(internet);
}

int32_t HTTP_GetFileSize(const std::string& url) {
  HTTP_Connect(url);
  HINTERNET internet = OpenInternet(kAgentQuery);
  if (!internet) return -1;
  int32_t result = -1;
  if (HINTERNET request = OpenUrl(internet, url, 0)) {
    // The 32-bit length is returned as int32_t. The result is -1 when WinINet or the URL cannot be
    // opened.
    result = int32_t(HTTP_QueryContentLength(request));
    WriteTrace("HTTP_GetFileSize=" + IntToStr(result) + "  " + url);
    CloseInternetHandle(request);
  }
  CloseInternetHandle(internet);
  return result;
}

uint32_t HTTP_QueryContentLength(HINTERNET request) {
  DWORD length = kUnknownLength, size = sizeof length;
  if (Bound(g_slots.queryInfo, "HttpQueryInfoA")) {
    // The header is read as a number straight into length. On failure, or when HttpQueryInfoA
    // cannot be bound, the result is kUnknownLength.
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
  // A return of 0 means no date: the entry point is missing, or the header is absent or not a date
  // WinINet can convert.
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
    // Each option gets its own copy of ms because InternetSetOptionA takes a pointer; a failing
    // option is ignored and the rest still apply.
    DWORD value = ms;
    g_slots.setOption(internet, option, &value, sizeof value);
  }
}

HINTERNET HTTP_OpenRequest(HINTERNET internet, const std::string& url, const std::string& user,
                           const std::string& password) {
  // Without a user the URL goes through UrlToOpen and InternetOpenUrlA. INTERNET_FLAG_RELOAD in
  // both branches fetches from the server, not the cache.
  if (user.empty()) return OpenUrl(internet, UrlToOpen(url), INTERNET_FLAG_RELOAD);
  std::string host, object;
  // Starts at the HTTP default, 80, for SplitCredentialUrl to change.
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
      g_slots.openRequest(connection, "GET", object.c_str(), nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
  if (!request) return nullptr;
  // The request is sent here, so callers read from it just as from an InternetOpenUrlA handle; a
  // failed send closes it and gives null.
  if (!g_slots.sendRequest(request, nullptr, 0, nullptr, 0)) {
    CloseInternetHandle(request);
    return nullptr;
  }
  return request;
}

void HTTP_DownloadFile_Incremental(HWND window, const std::string& url, const std::string& target,
                                   const std::string& user, const std::string& password, std::string& content,
                                   TProgBar* progress, std::string& error) {
  const std::string display = DownloadDisplayName(url);
  error.clear();
  content.clear();
  uint32_t done = 0;
  // partial is where the bytes go; it becomes a separate partial-file name only when a target is
  // given.
  std::string partial = target;

  HTTP_Connect(url);
  HINTERNET internet = OpenInternet(kAgentDownload);
  if (!internet) {
    error = "Unable to initialize \"WinINet.dll\"";
  } else {
    HTTP_SetTimeouts(internet, kDownloadTimeoutMs);
    HINTERNET request = HTTP_OpenRequest(internet, url, user, password);
    if (!request) {
      error = "Unable to open Internet Connection: " + url;
    } else {
      const uint32_t total = HTTP_QueryContentLength(request);
      const uint32_t remoteDate = HTTP_QueryLastModified(request);
      // A zero length counts as a missing file. kUnknownLength passes, and reading runs until a
      // read gives 0 bytes.
      if (total == 0) {
        error = url + " --- File Not Found !";
      } else {
        // The window is shown only when its handle value exceeds 10.
        if (uintptr_t(window) > 10) ShowWindow(window, SW_SHOW);
        if (!target.empty()) {
          // The partial name is derived from the announced length and the Last-Modified date.
          // Earlier partials of this target are deleted before writing starts.
          partial = PartialFileName(target, total, remoteDate);
          DeleteStalePartials(target);
        }
        const uint32_t chunk = ChunkSizeFor(total);
        // With done still 0, the first argument is 1 for any nonzero chunk; with chunk 4096 it is
        // (0 + 2048) / 4096 + 1 = 1.
        if (progress) progress->Init(int((done + chunk / 2) / chunk) + 1, int(ProgressMaximum(total, chunk)));
        auto rate = std::make_unique<TBytesRate>(RateInKilobytes(total), RateInMegabytes(total), TransferClock);
        if (progress) progress->Caption(display);
        std::vector<char> buffer(kMaxChunkSize);
        for (;;) {
          WaitWithMessages(0, 2);
          std::fill(buffer.begin(), buffer.end(), 0);
          DWORD got = 0;
          // A successful read of 0 bytes ends the answer. A failed read records the system error
          // text, or else the server's last response text, and sets got to 0 so the loop ends.
          const bool ok = ReadChunk(request, buffer.data(), chunk, got);
          if (ok) {
            done += got;
            if (!target.empty()) {
              AppendTextFile(partial, std::string(buffer.data(), got), false, 0);
            } else {
              content.append(buffer.data(), got);
            }
          } else {
            got = 0;
            error = display + " --- Error downloading file";
            std::string detail = GetLastErrorText();
            if (detail.empty()) InternetLastResponseText(detail);
            if (!detail.empty()) error += " (" + detail + ")";
          }
          const std::string text = rate->ProgressText(total, done, got);
          // Only reads that brought bytes step the bar, though the rate text is computed on every
          // pass.
          if (ok && got > 0 && progress) progress->Step(text);
          if (got == 0 || g_downloadCancel || (progress && progress->stopRequest)) break;
        }
        rate.reset();
        // Cancellation replaces any read error text.
        if (g_downloadCancel) error = "Download Aborted";
        // Only a complete transfer takes the target name; a short, long or
        // unannounced one says so instead of passing for a success.
        const std::string incomplete = display + " --- Error downloading file (" + std::to_string(done) +
                                       (total == kUnknownLength ? " bytes, length not announced)"
                                                                : " of " + std::to_string(total) + " bytes)");
        if (!target.empty()) {
          // The old target is deleted only once the partial matches total. From here on, each
          // error is set only when error is still empty, so the first one found is kept.
          if (GetFileSizeByName(partial) == int64_t(total)) {
            DeleteFileA(target.c_str());
            if (!MoveFileA(partial.c_str(), target.c_str()) && error.empty()) {
              error = display + " --- Error downloading file (" + GetLastErrorText() + ")";
            }
          } else if (error.empty()) {
            error = incomplete;
          }
        } else if (total != kUnknownLength && done != total && error.empty()) {
          error = incomplete;
          content.clear();
        }
      }
      CloseInternetHandle(request);
    }
    CloseInternetHandle(internet);
  }
  // Every failure is traced with the process id.
  if (!error.empty()) WriteTrace(Pid() + " HTTP_DownloadFile_Incremental: " + error);
}

void HTTP_DownloadFile(HWND window, const std::string& url, const std::string& target, std::string& content,
                       TProgBar* progress, std::string& error) {
  // No credentials, so the request always goes through InternetOpenUrlA.
  HTTP_DownloadFile_Incremental(window, url, target, "", "", content, progress, error);
}

void SetDownloadCancel(bool cancel) { g_downloadCancel = cancel; }
bool DownloadCancelled() { return g_downloadCancel; }

bool IsHtmlErrorPage(const std::string& fileName, const std::string& text) {
  // An existing file is judged by a part of it read through ReadFilePart. Otherwise, including
  // when fileName is empty, the text in memory is judged.
  if (!fileName.empty() && GetFileAttributesA(fileName.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return IsHtmlErrorText(ReadFilePart(fileName, 1000, false, 0));
  }
  return IsHtmlErrorText(text);
}

std::string HtmlErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                                 const std::string& fallback, bool iisHint) {
  return HtmlErrorPageText(IsHtmlErrorPage(fileName, text), text, url, fallback, iisHint);
}

// Pumps window messages while waiting, so the progress window keeps repainting.
void ProgBarPause(int ms) { WaitWithMessages(0, ms); }
// Milliseconds cut to 32 bits, so the value wraps after about 49.7 days; TBytesRate is given this
// as its clock.
uint32_t TransferClock() { return uint32_t(TickMs()); }
