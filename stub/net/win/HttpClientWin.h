// The HTTP client: connection state, remote length and date, and downloads
// with progress, pacing, a process-wide cancel flag and a partial file that
// is continued after a break and takes the target name only when complete.
// HTTP GET over WinINet; six of its entry points are bound by name at first
// use.
#pragma once
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "net/HttpClient.h"
#include "net/TransferProgress.h"

// Loads "WinINet.dll" when no handle is held, then looks the name up.
// Null when the library or the entry point is missing.
FARPROC BindWinInet(const char* name);
// Releases the library (after the message loop has ended).
void UnbindWinInet();

bool InternetConnected(std::string& error);
void InternetLastResponseText(std::string& text);
// Opens the URL once in its own Internet handle and closes it again (asking
// for one byte, so that no whole body starts on the way).
void HTTP_Connect(const std::string& url);
// The remote length (from Content-Range when the server answers the range,
// else Content-Length), -1 when there is none, the answer is neither 200
// nor 206, or the URL does not open. Only headers and one byte travel.
int32_t HTTP_GetFileSize(const std::string& url);
uint32_t HTTP_QueryContentLength(HINTERNET request);
// Packed DOS date-time of Last-Modified, 0 when absent or invalid.
uint32_t HTTP_QueryLastModified(HINTERNET request);
void HTTP_SetTimeouts(HINTERNET internet, DWORD ms);
// Without a user name the URL is opened (cache bypassed); with one, a GET
// request goes to the host on port 80 with the credentials.
// headers: extra request headers ("Name: value\r\n" each), or "".
HINTERNET HTTP_OpenRequest(HINTERNET internet, const std::string& url, const std::string& user,
                           const std::string& password, const std::string& headers = "");

// The download: the window of a caller that watches it (null: none, a
// transfer in the background) is shown once the bytes start; after the
// pre-open, the request (with a range when a partial file of the target may
// be continued, with the conditions of options); the body read in growing
// pieces with no pauses, the thread's messages dispatched between reads,
// progress shown at most every kProgressIntervalMs, and paced when options
// ask for a rate. A non-empty target stores the bytes in that file, which is
// replaced only when the whole length arrived; else they arrive in content.
[[nodiscard]] DownloadResult HTTP_Download(HWND window, const std::string& url, const std::string& target,
                                           const DownloadOptions& options, std::string& content,
                                           ProgressDispatcher* progress);
// HTTP_Download without conditions or pacing, for callers that judge success
// by an empty error and the target present (or content).
void HTTP_DownloadFile_Incremental(HWND window, const std::string& url, const std::string& target,
                                   const std::string& user, const std::string& password, std::string& content,
                                   ProgressDispatcher* progress, std::string& error);
void HTTP_DownloadFile(HWND window, const std::string& url, const std::string& target, std::string& content,
                       ProgressDispatcher* progress, std::string& error);

void SetDownloadCancel(bool cancel);
bool DownloadCancelled();

// The text, or the first 1000 bytes of the file when it exists.
bool IsHtmlErrorPage(const std::string& fileName, const std::string& text);
std::string HtmlErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                                 const std::string& fallback, bool iisHint);

// What transfers use on Windows: the pause that lets messages through (0 ms:
// the messages only, no sleep) and the millisecond clock of the rate text.
void ProgBarPause(int ms);
uint32_t TransferClock();
