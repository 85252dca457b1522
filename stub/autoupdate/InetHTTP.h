// Rules of the HTTP client that need no network: URL shaping, chunking,
// the partial-file name and the recognition of server error pages. The
// client itself is autoupdate/win/InetHTTPWin.h.
#pragma once
#include <cstdint>
#include <string>

// Read size of one chunk, and the largest.
constexpr uint32_t kMaxChunkSize = 8192;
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
// Amount units of the rate text: kilobytes above 100 KB, megabytes above 10 MB.
bool RateInKilobytes(uint32_t total);
bool RateInMegabytes(uint32_t total);

// Within the first 1000 characters: a "<TITLE" ... "404" ... "</TITLE>" in
// that order, or "<HTML>", "<HEAD>", "<TITLE>", "</TITLE>" in that order
// (case ignored).
bool IsHtmlErrorText(const std::string& text);
// The message for an error page: the 404 text with the URL, and the IIS
// hint when asked and the text names IIS; the default otherwise.
std::string HtmlErrorPageText(bool isErrorPage, const std::string& text, const std::string& url,
                              const std::string& fallback, bool iisHint);
