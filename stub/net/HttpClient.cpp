/*
 * Pure helpers and two small state holders for an HTTP download: URL normalising and splitting,
 * partial-file naming for resume, Range and conditional headers and Content-Range checks, read
 * sizing and pacing to a byte rate, and progress-bar steps. ReadSizer adapts through Done after
 * each read. ProgressMeter turns byte counts into whole steps, through Due for each read under a
 * time throttle and Final once at the end.
 */
#include "net/HttpClient.h"

#include <utility>

#include "foundation/Text.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSchemeChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

bool HasUrlScheme(const std::string& url) {
  if (url.empty() || !IsLetter(url[0])) return false;
  size_t i = 1;
  while (i < url.size() && IsSchemeChar(url[i])) ++i;
  return url.compare(i, 3, "://") == 0;
}

std::string UrlToOpen(const std::string& url) {
  if (PosText("http://", url) != 0 || HasUrlScheme(url)) return url;
  return "http://" + url;
}

void SplitCredentialUrl(const std::string& url, std::string& host, uint16_t& port, std::string& object) {
  const std::string bare = ReplaceTextCI(url, "http://", "", 0, 0);
  const size_t slash = bare.find('/');
  host = slash == std::string::npos ? "" : bare.substr(0, slash);
  object = "/" + (slash == std::string::npos ? "" : bare.substr(slash + 1));
  // Port stays 80 unless the host ends in a colon and one to five digits worth 1 to 65535, which
  // are then cut off: "h:8080/x" gives h, 8080, "/x", while "h:0/x" keeps host "h:0".
  port = 80;
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon + 1 >= host.size() || colon + 6 < host.size()) return;
  if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos) return;
  const int64_t number = StrToInt64Def(host.substr(colon + 1), 0);
  if (number < 1 || number > 65535) return;
  port = uint16_t(number);
  host.erase(colon);
}

std::string DownloadDisplayName(const std::string& url) {
  const std::string path = ReplaceChar(url, '/', '\\');
  // Last segment after '/', '\\' or ':': "a/b/c.zip" gives "c.zip", and a trailing separator gives
  // "".
  const size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

uint32_t ChunkSizeFor(uint32_t total) {
  const uint32_t tenth = total / 10;
  return tenth < 1 ? 1 : tenth > kMaxChunkSize ? kMaxChunkSize : tenth;
}

int64_t ProgressMaximum(uint32_t total, uint32_t chunk) {
  if (chunk == 0) chunk = 1;
  return (int64_t(total) + chunk - 1) / chunk + 1;
}

std::string PartialFileName(const std::string& target, uint32_t total, uint32_t remoteDate) {
  return target + "." + IntToStr(uint32_t(total + remoteDate));
}

bool IsPartialFileOf(const std::string& name, const std::string& targetName) {
  const size_t stem = targetName.size() + 1;
  // Needs targetName, a '.', then at least one character, all digits: for "f.zip", "f.zip.123"
  // matches, while "f.zip." and "f.zip.12a" do not.
  if (targetName.empty() || name.size() <= stem || name[targetName.size()] != '.') return false;
  if (!SameText(name.substr(0, targetName.size()), targetName)) return false;
  return name.find_first_not_of("0123456789", stem) == std::string::npos;
}

RateUnit RateUnitFor(uint32_t total) {
  return total > 10485760 ? RateUnit::Megabytes : total > 102400 ? RateUnit::Kilobytes : RateUnit::Bytes;
}

bool IsHtmlErrorText(const std::string& fullText) {
  const std::string text = fullText.substr(0, 1000);
  // Only the first 1000 characters count: either "<TITLE", "404", "</TITLE>" in order, or
  // "<HTML>", "<HEAD>", "<TITLE>", "</TITLE>" in order, each found.
  const int p1 = PosText("<TITLE", text), p2 = PosText("404", text), p3 = PosText("</TITLE>", text);
  const bool a = 0 < p1 && p1 < p2 && p2 < p3;
  const int q1 = PosText("<HTML>", text), q2 = PosText("<HEAD>", text), q3 = PosText("<TITLE>", text), q4 = p3;
  const bool b = 0 < q1 && q1 < q2 && q2 < q3 && q3 < q4;
  return a || b;
}

std::string HtmlErrorPageText(bool isErrorPage, const std::string& text, const std::string& url,
                              const std::string& fallback, ErrorPageHint hint) {
  if (!isErrorPage) return fallback;
  std::string message = "<B>404 File Not Found...</B><P><P>URL:  " + url + "." +
                        "<P><P>Please make sure the file is available and access is allowed to this file.";
  if (hint == ErrorPageHint::IisMimeTypes && PosText("IIS", text) != 0) {
    message += "<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.";
  }
  return message;
}

// smallest_ is first limited to 1..kSmallestRead; largest_ is never below first.
ReadSizer::ReadSizer(uint32_t first, uint32_t largest)
    : smallest_(first < 1 ? 1 : first < kSmallestRead ? first : kSmallestRead),
      largest_(largest < first ? first : largest),
      size_(first < 1 ? 1 : first) {}

void ReadSizer::Done(uint32_t asked, uint32_t got, int64_t ms) {
  if (ms > kSlowReadMs) {
    // Slow reads halve the size down to smallest_, full quick reads double it up to largest_, and
    // anything else keeps it. With largest 20000, 8192 goes to 16384, then to 20000.
    size_ = size_ / 2 < smallest_ ? smallest_ : size_ / 2;
  } else if (got == asked && ms < kQuickReadMs) {
    size_ = size_ > largest_ / 2 ? largest_ : size_ * 2;
  }
}

uint32_t LargestReadFor(uint32_t bytesPerSecond) {
  if (bytesPerSecond == 0) return kLargestRead;
  const uint32_t twentieth = bytesPerSecond / 20;
  // A twentieth of the per-second rate, held between kMaxChunkSize and kLargestRead; no limit (0)
  // gives kLargestRead.
  return twentieth < kMaxChunkSize ? kMaxChunkSize : twentieth > kLargestRead ? kLargestRead : twentieth;
}

int64_t PaceWaitMs(uint64_t bytes, uint32_t bytesPerSecond, int64_t elapsedMs) {
  if (bytesPerSecond == 0) return 0;
  // Time by which the bytes are due at this rate: 50000 bytes at 100000 B/s are due at 500 ms, so
  // after 300 ms the wait is 200.
  const int64_t dueMs = int64_t(bytes * 1000 / bytesPerSecond);
  return dueMs > elapsedMs ? dueMs - elapsedMs : 0;
}

ProgressMeter::ProgressMeter(uint32_t unit, uint32_t startDone)
    : unit_(unit < 1 ? 1 : unit), shownDone_(startDone), shownUnits_((int64_t(startDone) + unit_ / 2) / unit_) {}

ProgressMeter::Update ProgressMeter::Take(uint32_t done) {
  Update update;
  const int64_t units = (int64_t(done) + unit_ - 1) / unit_;
  // Steps never go negative: with unit 100, 0 units shown and done 250, this gives 3 steps.
  update.steps = int(units > shownUnits_ ? units - shownUnits_ : 0);
  update.bytes = done - shownDone_;
  shownUnits_ += update.steps;
  shownDone_ = done;
  return update;
}

bool ProgressMeter::Due(uint32_t done, int64_t nowMs, Update& update) {
  if (done == shownDone_) return false;
  // The first update passes at once, and later ones wait kProgressIntervalMs; Final skips this
  // throttle.
  if (shownOnce_ && nowMs - lastMs_ < kProgressIntervalMs) return false;
  shownOnce_ = true;
  lastMs_ = nowMs;
  update = Take(done);
  return true;
}

bool ProgressMeter::Final(uint32_t done, Update& update) {
  if (done == shownDone_) return false;
  update = Take(done);
  return true;
}

std::string RequestHeaderText(const RequestConditions& c) {
  std::string text;
  // Range only for a nonzero offset, and If-Range only with it; each header ends in CRLF, e.g.
  // "Range: bytes=4096-\r\n".
  if (c.rangeFrom > 0) {
    text += "Range: bytes=" + IntToStr(c.rangeFrom) + "-\r\n";
    if (!c.ifRange.empty()) text += "If-Range: " + c.ifRange + "\r\n";
  }
  if (!c.ifNoneMatch.empty()) text += "If-None-Match: " + c.ifNoneMatch + "\r\n";
  if (!c.ifModifiedSince.empty()) text += "If-Modified-Since: " + c.ifModifiedSince + "\r\n";
  return text;
}

bool CanResume(int64_t partialSize, uint32_t total, bool haveValidator) {
  return haveValidator && total != kUnknownLength && partialSize > 0 && partialSize < int64_t(total);
}

namespace {

bool ReadNumber(const std::string& text, size_t& at, uint64_t& value) {
  const size_t start = at;
  value = 0;
  // At most 18 digits, so value fits in 64 bits; a 19th digit after them fails the read.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 18) {
    value = value * 10 + uint64_t(text[at] - '0');
    ++at;
  }
  return at > start && (at >= text.size() || text[at] < '0' || text[at] > '9');
}

}  // namespace

bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& complete) {
  // Exact form "bytes first-last/complete" with no spaces and no '*'; "bytes 100-199/200" passes.
  if (text.compare(0, 6, "bytes ") != 0) return false;
  size_t at = 6;
  if (!ReadNumber(text, at, first) || at >= text.size() || text[at++] != '-') return false;
  if (!ReadNumber(text, at, last) || at >= text.size() || text[at++] != '/') return false;
  if (!ReadNumber(text, at, complete) || at != text.size()) return false;
  return first <= last && last < complete;
}

bool RangeContinues(const std::string& contentRange, uint32_t from, uint64_t& complete) {
  uint64_t first = 0, last = 0;
  complete = 0;
  if (!ParseContentRange(contentRange, first, last, complete)) return false;
  // Accepted only when the reply starts at from and runs to the last byte: from 100 with "bytes
  // 100-149/200" is refused.
  return first == from && last + 1 == complete && complete < kUnknownLength;
}

bool StatusDeliversFile(int status, bool rangeAsked) { return status == 200 || (status == 206 && rangeAsked); }

Error<DownloadFault> DownloadFailure(DownloadFaultKind kind, std::string detail, int status, std::string retryAfter) {
  return {DownloadFault{kind, status, std::move(retryAfter)}, std::move(detail)};
}
