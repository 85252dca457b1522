/*
 * Checks the HTTP client's rules that need no network, one table at a time. Covered are opening
 * and splitting URLs, the arithmetic of chunks, progress and partial-file names, the choice of
 * unit, error-page recognition and its message, and read sizing. Also covered are pacing, progress
 * metering, request headers, resume checks and which statuses deliver the file.
 */
#include "net/HttpClient.h"

#include <gtest/gtest.h>

TEST(HttpClientRules, UrlToOpenAddsHttpOnlyWithoutAScheme) {
  struct Case {
    const char* url;
    const char* opened;
  } cases[] = {
      {"host/dir/f.exe", "http://host/dir/f.exe"},
      {"127.0.0.1:8080/f", "http://127.0.0.1:8080/f"},  // a port is no scheme
      {"http://host/f", "http://host/f"},
      {"HTTP://host/f", "HTTP://host/f"},
      {"https://host/f", "https://host/f"},  // opened as given
      {"ftp://host/f", "ftp://host/f"},
      {"host/get?u=http://x", "host/get?u=http://x"},  // holds "http://": as before
      {"", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlToOpen(c.url), c.opened) << c.url;
}

TEST(HttpClientRules, CredentialFormHostAndObject) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* object;
  } cases[] = {
      {"HTTP://host/dir/f.exe", "host", 80, "/dir/f.exe"},
      {"host/f", "host", 80, "/f"},
      {"host", "", 80, "/"},
      {"http://127.0.0.1:8081/a", "127.0.0.1", 8081, "/a"},
      {"http://host:0/a", "host:0", 80, "/a"},          // no port: left to the resolver
      {"http://host:65536/a", "host:65536", 80, "/a"},
      {"http://host:8x/a", "host:8x", 80, "/a"},
      {"http://host:/a", "host:", 80, "/a"},
  };
  for (const auto& c : cases) {
    std::string host, object;
    uint16_t port = 0;
    SplitCredentialUrl(c.url, host, port, object);
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_EQ(object, c.object) << c.url;
  }
}

TEST(HttpClientRules, DisplayNameIsTheLastSegment) {
  EXPECT_EQ(DownloadDisplayName("http://host/dir/f.exe"), "f.exe");
  // No slash after the scheme, so the host itself is the last segment.
  EXPECT_EQ(DownloadDisplayName("http://host"), "host");
  // A trailing slash leaves an empty last segment.
  EXPECT_EQ(DownloadDisplayName("http://host/dir/"), "");
}

// The chunk is a tenth of the total, clamped to 1..8192. For 300 it is 30, with maximum
// ceil(300/30)+1 = 11. For 9 it is 0.9 raised to 1, with maximum 10. For 1000000 it is 8192, with
// ceil(122.07)+1 = 124. For the unknown length 0xFFFFFFFF it gives ceil to 524288, plus 1.
TEST(HttpClientRules, ChunksAndProgressMaximum) {
  struct Case {
    uint32_t total, chunk;
    int64_t maximum;
  } cases[] = {
      {300, 30, 11},        {5000, 500, 11},          {1, 1, 2},     {9, 1, 10},
      {1000000, 8192, 124}, {20000000, 8192, 2443},   {81920, 8192, 11},
      {kUnknownLength, 8192, 524289},  // no Content-Length: no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkSizeFor(c.total), c.chunk) << c.total;
    EXPECT_EQ(ProgressMaximum(c.total, c.chunk), c.maximum) << c.total;
  }
}

TEST(HttpClientRules, PartialFileName) {
  // 5000 + 1000000 = 1005000 goes after a dot.
  EXPECT_EQ(PartialFileName("C:\\t\\f.exe", 5000, 1000000), "C:\\t\\f.exe.1005000");
  // 0xFFFFFFFF + 10 wraps to 9 in 32 bits.
  EXPECT_EQ(PartialFileName("f", kUnknownLength, 10), "f.9");  // modulo 2^32
}

// The name must be the target name, then a dot, then only digits; case is ignored.
TEST(HttpClientRules, OnlyDigitsAfterTheTargetMakeAPartialFile) {
  EXPECT_TRUE(IsPartialFileOf("f.exe.1005000", "f.exe"));
  EXPECT_TRUE(IsPartialFileOf("F.EXE.9", "f.exe"));
  // The target itself, which a "f.exe.*" mask also matches, and other files.
  for (const char* other : {"f.exe", "f.exe.", "f.exe.bak", "f.exe.12x", "g.exe.12", "f.exe12"}) {
    // "f.exe." has no digits, "f.exe12" has no dot, and "f.exe.12x" has a non-digit.
    EXPECT_FALSE(IsPartialFileOf(other, "f.exe")) << other;
  }
}

// The bounds are strict: exactly 102400 stays in bytes and exactly 10485760 stays in kilobytes.
// One byte more switches the unit.
TEST(HttpClientRules, RateUnits) {
  EXPECT_EQ(RateUnitFor(102400), RateUnit::Bytes);
  EXPECT_EQ(RateUnitFor(102401), RateUnit::Kilobytes);
  EXPECT_EQ(RateUnitFor(10485760), RateUnit::Kilobytes);
  EXPECT_EQ(RateUnitFor(10485761), RateUnit::Megabytes);
}

// The first row matches by the HTML, HEAD, TITLE, /TITLE sequence without any 404. The next two
// match by a 404 inside the title.
TEST(HttpClientRules, HtmlErrorPages) {
  struct Case {
    const char* text;
    bool errorPage;
  } cases[] = {
      {"<html><head><title>Moved</title></head>", true},  // every usual head counts
      {"<TITLE>Error 404</TITLE>", true},
      {"<title>404</title>", true},
      {"<html><title>x</title>", false},  // no HEAD
      {"404 <title>x</title>", false},    // 404 before the title
      {"[Setup]\r\nVersionNew=5\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHtmlErrorText(c.text), c.errorPage) << c.text;
  // Only the first 1000 characters count.
  EXPECT_FALSE(IsHtmlErrorText(std::string(1000, ' ') + "<TITLE>404</TITLE>"));
  EXPECT_TRUE(IsHtmlErrorText(std::string(982, ' ') + "<TITLE>404</TITLE>"));
}

TEST(HttpClientRules, HtmlErrorPageMessageText) {
  const std::string message404 =
      "<B>404 File Not Found...</B><P><P>URL:  http://h/f.info.<P><P>Please make sure the file is available and "
      "access is allowed to this file.";
  // For a text that is not an error page the fallback comes back unchanged, whatever the hint.
  EXPECT_EQ(HtmlErrorPageText(false, "x", "http://h/f.info", "dflt", ErrorPageHint::IisMimeTypes), "dflt");
  // An error page gets the 404 message with the URL, even when the text names no server.
  EXPECT_EQ(HtmlErrorPageText(true, "x", "http://h/f.info", "dflt", ErrorPageHint::IisMimeTypes), message404);
  // The hint is added only when it is asked for and the server's name is in the text. Here the
  // name is in lower case, so the match ignores case.
  EXPECT_EQ(HtmlErrorPageText(true, "Microsoft-iis/10", "http://h/f.info", "", ErrorPageHint::None), message404);
  EXPECT_EQ(HtmlErrorPageText(true, "Microsoft-iis/10", "http://h/f.info", "", ErrorPageHint::IisMimeTypes),
            message404 + "<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.");
}

// Each step passes the current size as asked. Full reads under 20 ms double it from 8192 to
// 524288. A short read, or one of 20 to 100 ms, keeps the size. A read over 100 ms halves it, full
// or not, down to 1024.
TEST(HttpClientTransfer, ReadsGrowWhileFullAndQuickAndShrinkWhenSlow) {
  ReadSizer sizer(8192, kLargestRead);
  // (asked is the current size; got, ms) -> the next size
  struct Step {
    uint32_t got;
    int64_t ms;
    uint32_t next;
  } steps[] = {
      {8192, 1, 16384},      {16384, 0, 32768},     {32768, 5, 65536},   {65536, 19, 131072},
      {131072, 1, 262144},   {262144, 1, 524288},   {524288, 1, 524288},  // the largest
      {100000, 1, 524288},                                                 // short read: end of data, no growth
      {524288, 40, 524288},                                                // neither quick nor slow
      {524288, 101, 262144}, {1000, 500, 131072},   {1, 900, 65536},
      {100, 200, 32768},     {1, 200, 16384},      {1, 200, 8192},    {1, 200, 4096},
      {1, 200, 2048},        {1, 200, 1024},       {1, 900, 1024},   // a crawling link: 1 KiB reads
      {1024, 1, 2048},
  };
  for (const auto& s : steps) {
    const uint32_t asked = sizer.Size();
    sizer.Done(asked, s.got, s.ms);
    EXPECT_EQ(sizer.Size(), s.next) << asked << " " << s.got << " " << s.ms;
  }
  // Never below the first chunk when that is smaller, as for a small file.
  ReadSizer tiny(30, kLargestRead);
  // With a first chunk of 30, a slow read keeps 30, and a full read at 0 ms doubles it to 60.
  tiny.Done(30, 1, 1000);
  EXPECT_EQ(tiny.Size(), 30u);
  tiny.Done(30, 30, 0);
  EXPECT_EQ(tiny.Size(), 60u);
}

// The wait is bytes*1000/rate minus elapsed, truncated and floored at 0. 2 MiB at 2 MiB/s is due
// at 1000 ms, so at 400 ms 600 ms remain. 8192 bytes take 3.9 ms, which gives 3. 100 MiB take
// 50000 ms.
TEST(HttpClientTransfer, PacingFollowsTheScheduleOnly) {
  struct Case {
    uint64_t bytes;
    uint32_t rate;
    int64_t elapsed, wait;
  } cases[] = {
      {2097152, 2097152, 0, 1000},    // a second's worth at once: wait out the second
      {2097152, 2097152, 400, 600},
      {2097152, 2097152, 1000, 0},    // on time
      {2097152, 2097152, 3000, 0},    // a link slower than the cap is not slowed further
      {8192, 2097152, 0, 3},
      {100u << 20, 2097152, 0, 50000},
      {100u << 20, 0, 0, 0},          // unpaced
  };
  for (const auto& c : cases) EXPECT_EQ(PaceWaitMs(c.bytes, c.rate, c.elapsed), c.wait) << c.bytes << " " << c.elapsed;
  // The largest read is rate/20, clamped to 8192..524288, and unpaced gets 524288. So 2097152/20 =
  // 104857, 10000/20 = 500 is raised to 8192, and 2^30/20 is lowered to the largest read.
  EXPECT_EQ(LargestReadFor(0), kLargestRead);
  EXPECT_EQ(LargestReadFor(2097152), 104857u);  // 50 ms at 2 MB/s
  EXPECT_EQ(LargestReadFor(10000), kMaxChunkSize);
  EXPECT_EQ(LargestReadFor(1u << 30), kLargestRead);
}

TEST(HttpClientTransfer, ProgressIsShownAtIntervalsInUnitsOfTheFirstChunk) {
  ProgressMeter meter(8192, 0);
  ProgressMeter::Update u;
  ASSERT_TRUE(meter.Due(8192, 1000, u));  // the first read shows at once
  EXPECT_EQ(u.steps, 1);
  EXPECT_EQ(u.bytes, 8192u);
  // 59 ms after the last shown update is too soon; 60 ms is due.
  EXPECT_FALSE(meter.Due(300000, 1000 + kProgressIntervalMs - 1, u));
  ASSERT_TRUE(meter.Due(300000, 1000 + kProgressIntervalMs, u));
  EXPECT_EQ(u.steps, 36);  // ceil(300000 / 8192) - 1
  EXPECT_EQ(u.bytes, 300000u - 8192u);
  EXPECT_FALSE(meter.Due(300000, 5000, u));  // nothing new
  // Final ignores the interval. The bar reaches ceil(1000000/8192) = 123 steps, minus the 37
  // already shown, and the bytes are 1000000 - 300000.
  ASSERT_TRUE(meter.Final(1000000, u));
  EXPECT_EQ(u.steps, 123 - 37);  // the bar ends at ceil(total / unit) steps
  EXPECT_EQ(u.bytes, 700000u);
  // Once everything has been shown, Final returns false.
  EXPECT_FALSE(meter.Final(1000000, u));
  // A resumed transfer counts from where the partial file ended.
  ProgressMeter resumed(8192, 600000);
  ASSERT_TRUE(resumed.Final(1000000, u));
  EXPECT_EQ(u.steps, 123 - 73);  // round(600000 / 8192) = 73 already shown
  EXPECT_EQ(u.bytes, 400000u);
}

// Empty conditions give empty text. Each field that is set adds one line ending in CRLF, and Range
// is written open-ended from rangeFrom.
TEST(HttpClientTransfer, RequestHeaders) {
  RequestConditions c;
  EXPECT_EQ(RequestHeaderText(c), "");
  c.rangeFrom = 600;
  c.ifRange = "\"abc\"";
  EXPECT_EQ(RequestHeaderText(c), "Range: bytes=600-\r\nIf-Range: \"abc\"\r\n");
  RequestConditions probe;
  probe.ifNoneMatch = "\"abc\"";
  probe.ifModifiedSince = "Wed, 09 Dec 2026 14:30:00 GMT";
  EXPECT_EQ(RequestHeaderText(probe),
            "If-None-Match: \"abc\"\r\nIf-Modified-Since: Wed, 09 Dec 2026 14:30:00 GMT\r\n");
}

// Resuming needs a validator and a partial size above 0 and below a known total.
TEST(HttpClientTransfer, ResumeAndRangeAnswers) {
  EXPECT_TRUE(CanResume(600, 1000, true));
  EXPECT_FALSE(CanResume(600, 1000, false));  // no validator for If-Range
  EXPECT_FALSE(CanResume(0, 1000, true));
  EXPECT_FALSE(CanResume(1000, 1000, true));  // complete (or longer): nothing to ask for
  EXPECT_FALSE(CanResume(600, kUnknownLength, true));
  struct Case {
    const char* contentRange;
    bool continues;
  } cases[] = {
      {"bytes 600-999/1000", true},
      {"bytes 601-999/1000", false},  // not where the partial file ends
      {"bytes 600-998/1000", false},  // not the whole rest
      {"bytes 600-999/1001", false},  // another whole
      {"bytes 600-999/*", false},      {"bytes */1000", false},  {"bytes 600-599/1000", false},
      {"bytes 600-999/1000 ", false}, {"600-999/1000", false},    {"", false},
      {"bytes 600-4294967295/4294967296", false},  // beyond 32-bit lengths
  };
  // A range continues only when the first byte is 600, the last byte is complete-1, the whole fits
  // in 32 bits and nothing follows it.
  for (const auto& c : cases) {
    uint64_t complete = 0;
    EXPECT_EQ(RangeContinues(c.contentRange, 600, complete), c.continues) << c.contentRange;
  }
  struct Status {
    int status;
    bool rangeAsked, delivers;
  } statuses[] = {{200, false, true}, {200, true, true},  {206, true, true},  {206, false, false},
                  {304, false, false}, {404, false, false}, {416, true, false}, {0, false, false}};
  // A 206 counts only when a range was asked for. 304, 404, 416 and status 0 never deliver the
  // file.
  for (const auto& s : statuses) EXPECT_EQ(StatusDeliversFile(s.status, s.rangeAsked), s.delivers) << s.status;
}
