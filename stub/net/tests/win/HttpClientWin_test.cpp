/*
 * Tests the WinINet client: entry points looked up by name in a library loaded on first use and
 * freed by UnbindWinInet, error-page detection that prefers a file's first 1000 bytes over the
 * given text, the process-wide cancel flag, and the timeouts set on an Internet handle.
 */
#include "net/win/HttpClientWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/tests/win/TestSupport.h"

TEST(HttpClientWin, EntryPointsBoundByName) {
  for (const char* name : {"InternetGetConnectedState", "InternetOpenA", "InternetOpenUrlA", "HttpQueryInfoA",
                           "InternetReadFile", "InternetCloseHandle"}) {
    EXPECT_NE(BindWinInet(name), nullptr) << name;
  }
  // An unknown name gives null and leaves the loaded library in place.
  EXPECT_EQ(BindWinInet("NoSuchEntryPoint"), nullptr);
  // Released and loaded again on the next use.
  UnbindWinInet();
  EXPECT_NE(BindWinInet("InternetOpenA"), nullptr);
  UnbindWinInet();
}

TEST(HttpClientWin, ErrorPageFromTheFileWhenItExists) {
  const std::string dir = testsupport::ScratchDir("errorpage");
  const std::string page = dir + "\\page.htm", late = dir + "\\late.htm";
  ASSERT_TRUE(testsupport::WriteBytes(page, "<HTML><HEAD><TITLE>Moved</TITLE></HEAD>"));
  ASSERT_TRUE(testsupport::WriteBytes(late, std::string(990, ' ') + "<TITLE>404</TITLE>"));
  EXPECT_TRUE(IsHtmlErrorPage(page, "plain text"));  // the file wins over the text
  EXPECT_FALSE(IsHtmlErrorPage(late, "<TITLE>404</TITLE>"));  // only its first 1000 bytes count
  EXPECT_TRUE(IsHtmlErrorPage(dir + "\\missing.htm", "<title>404</title>"));  // no file: the text
  EXPECT_FALSE(IsHtmlErrorPage("", "plain"));
  // The file holds an HTML title, so the message is built from the URL and the IIS hint instead of
  // the fallback.
  EXPECT_EQ(HtmlErrorPageMessage(page, "IIS", "u", "d", ErrorPageHint::IisMimeTypes),
            "<B>404 File Not Found...</B><P><P>URL:  u.<P><P>Please make sure the file is available and access is "
            "allowed to this file.<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.");
  // Only part of the late file's title lies in its first 1000 bytes, so no error page is seen and
  // the fallback comes back.
  EXPECT_EQ(HtmlErrorPageMessage(late, "IIS", "u", "d", ErrorPageHint::IisMimeTypes), "d");
  DeleteFileA(page.c_str());
  DeleteFileA(late.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(HttpClientWin, CancelFlagKeepsItsValue) {
  CancelDownloads();
  EXPECT_TRUE(DownloadCancelled());
  // The flag is global: leaving it set would make every later download in the process end as
  // aborted.
  AllowDownloads();
  EXPECT_FALSE(DownloadCancelled());
}

TEST(HttpClientWin, TimeoutsOfTheInternetHandle) {
  HINTERNET internet = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(internet, nullptr);
  HTTP_SetTimeouts(internet, 180000);
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                       INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT}) {
    DWORD value = 0, size = sizeof value;
    // Wine keeps some of these without reporting them back; those it
    // reports must be ours.
    if (InternetQueryOptionA(internet, option, &value, &size)) {
      EXPECT_EQ(value, 180000u) << option;
    }
  }
  DWORD connect = 0, size = sizeof connect;
  // The connect timeout, at least, must read back, so a set that silently failed is still caught.
  ASSERT_TRUE(InternetQueryOptionA(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, &size));
  EXPECT_EQ(connect, 180000u);
  InternetCloseHandle(internet);
}
