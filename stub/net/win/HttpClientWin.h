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
// The remote length (from Content-Range when the server answers the range,
// else Content-Length), -1 when there is none, the answer is neither 200
// nor 206, or the URL does not open. One request; only headers and one byte
// travel. userAgent: as DownloadOptions::userAgent.
int32_t HTTP_GetFileSize(const std::string& url, const std::string& userAgent = "");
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
// transfer in the background) is shown once the bytes start; the request
// (with a range when a partial file of the target may be continued, which
// only then costs a request for the remote length and date first; with the
// conditions of options); the body read in growing pieces with no pauses,
// the thread's messages dispatched between reads, progress shown at most
// every kProgressIntervalMs, and paced when options ask for a rate. A
// non-empty target stores the bytes in that file, which is replaced only
// when the whole length arrived; else they arrive in content. A failure is
// traced.
[[nodiscard]] DownloadResult HTTP_Download(HWND window, const std::string& url, const std::string& target,
                                           const DownloadOptions& options, std::string& content,
                                           ProgressDispatcher* progress);

// The process-wide cancel of transfers: each one ends after its current
// read, until transfers are allowed again.
void CancelDownloads();
void AllowDownloads();
bool DownloadCancelled();

// The text, or the first 1000 bytes of the file when it exists.
bool IsHtmlErrorPage(const std::string& fileName, const std::string& text);
std::string HtmlErrorPageMessage(const std::string& fileName, const std::string& text, const std::string& url,
                                 const std::string& fallback, ErrorPageHint hint = ErrorPageHint::None);

// What transfers use on Windows: the pause that lets messages through (0 ms:
// the messages only, no sleep) and the millisecond clock of the rate text.
void ProgBarPause(int ms);
uint32_t TransferClock();
