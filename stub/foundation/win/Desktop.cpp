/*
 * Wraps desktop queries and shell calls: screen DPI and point-to-pixel scaling, centring in the
 * work area, the top of a window's owner chain, a window's class and text, opening with the
 * shell's default verb, and a registered AutoPlay message that stays 0 while suppression is off.
 */
#include "foundation/win/Desktop.h"

#include <shellapi.h>

#include <vector>

#include "foundation/OSName.h"

namespace {

UINT g_autoPlayMessage = 0;

}  // namespace

int GetScreenDpiY() {
  // Read once from the screen DC and kept; 96 when no DC is given.
  static int dpi = [] {
    HDC screen = GetDC(nullptr);
    int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return value;
  }();
  return dpi;
}

// MulDiv rounds: 12 points at 96 dpi give 12 × 96 / 72 = 16 pixels.
int PointsToPixels(int points) { return MulDiv(points, GetScreenDpiY(), 72); }

void CenterInWorkArea(int width, int height, int& x, int& y) {
  // The whole screen is the starting rectangle; SPI_GETWORKAREA replaces it with the area not
  // taken by the taskbar.
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  CenterInArea(area.left, area.top, area.right, area.bottom, width, height, x, y);
}

HWND GetTopOwner(HWND window) {
  HWND top = window;
  while (top != nullptr) {
    HWND owner = GetWindow(top, GW_OWNER);
    if (owner == nullptr) break;
    top = owner;
  }
  return top;
}

std::string GetWindowClassName(HWND window) {
  if (window == nullptr) return "";
  std::vector<char> buffer(1025, '\0');
  int n = GetClassNameA(window, buffer.data(), int(buffer.size()));
  return n > 0 ? std::string(buffer.data(), size_t(n)) : "";
}

std::string GetWindowTextOf(HWND window) {
  if (window == nullptr) return "";
  std::vector<char> buffer(102401, '\0');
  int n = GetWindowTextA(window, buffer.data(), int(buffer.size()));
  return n > 0 ? std::string(buffer.data(), size_t(n)) : "";
}

bool ShellOpen(const std::string& file, const std::string& parameters, int showState) {
  HINSTANCE result = ShellExecuteA(GetDesktopWindow(), nullptr, file.c_str(),
                                   parameters.empty() ? nullptr : parameters.c_str(), nullptr, showState);
  // ShellExecuteA reports success with a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

// While on, the registered message number is kept for the window procedure to compare against; off
// stores 0.
void SetAutoPlaySuppression(bool on) { g_autoPlayMessage = on ? RegisterWindowMessageA("QueryCancelAutoPlay") : 0; }

UINT GetAutoPlayMessage() { return g_autoPlayMessage; }

