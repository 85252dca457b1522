/*
 * Tests the pure rules behind the HTTP download: the URL opened, its split for the credential
 * form, display names, chunking and progress, partial file names, rate units and HTML error pages.
 * Each table row streams its input into the failure message, so a failing row names itself.
 */
#include "autoupdate/InetHTTP.h"

#include <gtest/gtest.h>

TEST(InetHTTPRules, UrlToOpenAddsHttpOnlyWithoutAScheme) {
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

// The port is taken only when it is a number from 1 to 65535; otherwise 80 is kept and the colon
// and the text after it stay part of the host. A URL with no slash at all gives an empty host and
// the object "/".
TEST(InetHTTPRules, CredentialFormHostAndObject) {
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

TEST(InetHTTPRules, DisplayNameIsTheLastSegment) {
  EXPECT_EQ(DownloadDisplayName("http://host/dir/f.exe"), "f.exe");
  EXPECT_EQ(DownloadDisplayName("http://host"), "host");
  EXPECT_EQ(DownloadDisplayName("http://host/dir/"), "");
}

// The rows fit a chunk of a tenth of the total, at least 1 and at most 8192, and a maximum of the
// chunk count rounded up plus one: 1000000 / 8192 rounds up to 123, giving 124.
TEST(InetHTTPRules, ChunksAndProgressMaximum) {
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

TEST(InetHTTPRules, PartialFileName) {
  // The suffix is the sum of the last two arguments: 5000 + 1000000 = 1005000.
  EXPECT_EQ(PartialFileName("C:\\t\\f.exe", 5000, 1000000), "C:\\t\\f.exe.1005000");
  EXPECT_EQ(PartialFileName("f", kUnknownLength, 10), "f.9");  // modulo 2^32
}

TEST(InetHTTPRules, OnlyDigitsAfterTheTargetMakeAPartialFile) {
  EXPECT_TRUE(IsPartialFileOf("f.exe.1005000", "f.exe"));
  EXPECT_TRUE(IsPartialFileOf("F.EXE.9", "f.exe"));
  // The target itself, which a "f.exe.*" mask also matches, and other files.
  for (const char* other : {"f.exe", "f.exe.", "f.exe.bak", "f.exe.12x", "g.exe.12", "f.exe12"}) {
    EXPECT_FALSE(IsPartialFileOf(other, "f.exe")) << other;
  }
}

TEST(InetHTTPRules, RateUnits) {
  // Both limits are strict: 102400 bytes still counts in bytes and one byte more switches to
  // kilobytes; likewise at 10485760 for megabytes.
  EXPECT_FALSE(RateInKilobytes(102400));
  EXPECT_TRUE(RateInKilobytes(102401));
  EXPECT_FALSE(RateInMegabytes(10485760));
  EXPECT_TRUE(RateInMegabytes(10485761));
}

TEST(InetHTTPRules, HtmlErrorPages) {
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
  // 982 spaces plus the 18 characters of the tags end exactly at character 1000, so the tag is
  // still read; with 1000 spaces it starts past the limit.
  EXPECT_TRUE(IsHtmlErrorText(std::string(982, ' ') + "<TITLE>404</TITLE>"));
}

TEST(InetHTTPRules, HtmlErrorPageMessageText) {
  const std::string message404 =
      "<B>404 File Not Found...</B><P><P>URL:  http://h/f.info.<P><P>Please make sure the file is available and "
      "access is allowed to this file.";
  // The HTML text replaces the default only when the first argument is true; the MIME-type hint is
  // appended only when the server string matches and the last argument is true.
  EXPECT_EQ(HtmlErrorPageText(false, "x", "http://h/f.info", "dflt", true), "dflt");
  EXPECT_EQ(HtmlErrorPageText(true, "x", "http://h/f.info", "dflt", true), message404);
  EXPECT_EQ(HtmlErrorPageText(true, "Microsoft-iis/10", "http://h/f.info", "", false), message404);
  EXPECT_EQ(HtmlErrorPageText(true, "Microsoft-iis/10", "http://h/f.info", "", true),
            message404 + "<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.");
}
