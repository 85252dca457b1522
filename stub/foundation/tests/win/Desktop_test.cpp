/*
 * Tests the desktop helpers: screen DPI and point-to-pixel conversion, centring a box in the work
 * area, walking window owner chains, reading a window's class and title, launching a file through
 * the shell's default verb, and switching autoplay suppression on and off. Each test creates and
 * removes the windows, files and folders it uses.
 */
#include "foundation/win/Desktop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/tests/win/TestSupport.h"
#include "foundation/win/SystemEnvironment.h"

using namespace testsupport;

TEST(Display, DpiAndWorkArea) {
  const int dpi = GetScreenDpiY();
  EXPECT_GT(dpi, 0);
  // 72 points is one inch, so it must convert to exactly the DPI; 9 points must round as MulDiv
  // does.
  EXPECT_EQ(PointsToPixels(72), dpi);
  EXPECT_EQ(PointsToPixels(9), MulDiv(9, dpi, 72));
  EXPECT_EQ(PointsToPixels(0), 0);
  RECT area;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
  int x = -1, y = -1;
  CenterInWorkArea(area.right - area.left, area.bottom - area.top, x, y);
  // A box as big as the work area has no room to move, so it lands on the area's top-left corner.
  EXPECT_EQ(x, area.left);
  EXPECT_EQ(y, area.top);
  CenterInWorkArea(101, 51, x, y);
  // Odd sizes check the integer halving: in a 1920-pixel-wide area, x is left + (1920 - 101) / 2 =
  // left + 909.
  EXPECT_EQ(x, area.left + (area.right - area.left - 101) / 2);
  EXPECT_EQ(y, area.top + (area.bottom - area.top - 51) / 2);
}

TEST(TopLevelWindows, OwnersClassesAndTexts) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "BrelokWin64TestClass";
  RegisterClassA(&wc);
  HWND a = CreateWindowA(wc.lpszClassName, "top", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(a, nullptr);
  // a owns b and b owns c, giving a two-step owner chain to walk up.
  HWND b = CreateWindowA(wc.lpszClassName, "middle", WS_OVERLAPPED, 0, 0, 10, 10, a, nullptr, wc.hInstance, nullptr);
  HWND c = CreateWindowA(wc.lpszClassName, "", WS_OVERLAPPED, 0, 0, 10, 10, b, nullptr, wc.hInstance, nullptr);
  EXPECT_EQ(GetTopOwner(c), a);
  EXPECT_EQ(GetTopOwner(b), a);
  // A window with no owner is its own top owner, and null stays null.
  EXPECT_EQ(GetTopOwner(a), a);
  EXPECT_EQ(GetTopOwner(nullptr), nullptr);

  EXPECT_EQ(GetWindowClassName(c), "BrelokWin64TestClass");
  EXPECT_EQ(GetWindowClassName(nullptr), "");
  EXPECT_EQ(GetWindowTextOf(b), "middle");
  EXPECT_EQ(GetWindowTextOf(c), "");
  EXPECT_EQ(GetWindowTextOf(nullptr), "");
  // 5000 characters checks that GetWindowTextOf is not cut to a small fixed buffer.
  const std::string longText(5000, 'w');
  SetWindowTextA(c, longText.c_str());
  EXPECT_EQ(GetWindowTextOf(c), longText);

  DestroyWindow(c);
  DestroyWindow(b);
  DestroyWindow(a);
  UnregisterClassA(wc.lpszClassName, wc.hInstance);
}

TEST(Shell, ShellOpenRunsTheDefaultVerb) {
  const std::string dir = ScratchDir("shell");
  const std::string marker = dir + "\\opened.txt";
  const std::string batch = dir + "\\open.bat";
  // The batch writes its first argument into the marker file, so the marker's contents prove that
  // the verb ran with the argument passed.
  ASSERT_TRUE(WriteBytes(batch, "@echo %1> \"" + marker + "\"\r\n"));
  EXPECT_TRUE(ShellOpen(batch, "hello", SW_HIDE));
  // The batch runs on its own; wait until it has written its line.
  for (int i = 0; i < 300 && Trim(ReadBytes(marker)) != "hello"; ++i) Sleep(50);
  EXPECT_EQ(Trim(ReadBytes(marker)), "hello");
  EXPECT_FALSE(ShellOpen(dir + "\\missing.bat", "", SW_HIDE));
  DeleteFileA(marker.c_str());
  DeleteFileA(batch.c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(AutoPlay, MessageIsRegisteredOnlyWhileOn) {
  SetAutoPlaySuppression(false);
  // While suppression is off the message id is 0; once it is on, it equals the registered
  // QueryCancelAutoPlay message, which like every RegisterWindowMessage id is at least 0xC000.
  EXPECT_EQ(GetAutoPlayMessage(), 0u);
  SetAutoPlaySuppression(true);
  EXPECT_EQ(GetAutoPlayMessage(), RegisterWindowMessageA("QueryCancelAutoPlay"));
  EXPECT_GE(GetAutoPlayMessage(), 0xC000u);
  SetAutoPlaySuppression(false);
  EXPECT_EQ(GetAutoPlayMessage(), 0u);
}
