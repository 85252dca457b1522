/*
 * Tests the WinInet layer: entry points bound by name, released and bound again, the detection and
 * message of an HTML error page, and the shared download cancel flag.
 */
#include "autoupdate/win/InetHTTPWin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/tests/win/TestSupport.h"

TEST(InetHTTPWin, EntryPointsBoundByName) {
  for (const char* name : {"InternetGetConnectedState", "InternetOpenA", "InternetOpenUrlA", "HttpQueryInfoA",
                           "InternetReadFile", "InternetCloseHandle"}) {
    // Each listed WinInet export must resolve; an unknown name gives null.
    EXPECT_NE(BindWinInet(name), nullptr) << name;
  }
  EXPECT_EQ(BindWinInet("NoSuchEntryPoint"), nullptr);
  // Released and loaded again on the next use.
  UnbindWinInet();
  EXPECT_NE(BindWinInet("InternetOpenA"), nullptr);
  UnbindWinInet();
}

TEST(InetHTTPWin, ErrorPageFromTheFileWhenItExists) {
  const std::string dir = testsupport::ScratchDir("errorpage");
  const std::string page = dir + "\\page.htm", late = dir + "\\late.htm";
  ASSERT_TRUE(testsupport::WriteBytes(page, "<HTML><HEAD><TITLE>Moved</TITLE></HEAD>"));
  ASSERT_TRUE(testsupport::WriteBytes(late, std::string(990, ' ') + "<TITLE>404</TITLE>"));
  // When the file exists, its contents decide, and the text argument is ignored.
  EXPECT_TRUE(IsHtmlErrorPage(page, "plain text"));  // the file wins over the text
  // The title starts at byte 990 and runs past byte 1000, so the check does not see it.
  EXPECT_FALSE(IsHtmlErrorPage(late, "<TITLE>404</TITLE>"));  // only its first 1000 bytes count
  // The text fallback matches a lower-case title too.
  EXPECT_TRUE(IsHtmlErrorPage(dir + "\\missing.htm", "<title>404</title>"));  // no file: the text
  EXPECT_FALSE(IsHtmlErrorPage("", "plain"));
  // For an error page the message names the URL and, with the last flag set, adds a hint naming
  // the second argument.
  EXPECT_EQ(HtmlErrorPageMessage(page, "IIS", "u", "d", true),
            "<B>404 File Not Found...</B><P><P>URL:  u.<P><P>Please make sure the file is available and access is "
            "allowed to this file.<P><P>If you are using an IIS webserver you must define appropriate MIME-Types.");
  // A file that is not an error page gives back the fourth argument unchanged.
  EXPECT_EQ(HtmlErrorPageMessage(late, "IIS", "u", "d", true), "d");
  DeleteFileA(page.c_str());
  DeleteFileA(late.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(InetHTTPWin, CancelFlagKeepsItsValue) {
  SetDownloadCancel(true);
  EXPECT_TRUE(DownloadCancelled());
  SetDownloadCancel(false);
  EXPECT_FALSE(DownloadCancelled());
}
