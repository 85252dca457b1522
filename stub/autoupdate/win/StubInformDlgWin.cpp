/*
 * Shows a notice in a resizable window with read-only rich text and, when a web address is given,
 * a bottom strip whose button opens that address for the desktop user and then closes the window.
 * ShowInformNotice stores the trimmed address in the shared g_dialog record and calls RunDialog,
 * which builds the window, its children and fonts, then pumps messages until done is set.
 * InformProc re-places the children on resize through ApplyLayout, paints through PaintDialog and
 * sets done when the window is destroyed. Layout and painting both decide whether the strip exists
 * from whether the stored address is empty.
 */
#include "autoupdate/win/StubInformDlgWin.h"

#include <richedit.h>

#include "autoupdate/StubInformDlg.h"
#include "autoupdate/win/AgentLogWin.h"
#include "foundation/Text.h"
#include "foundation/Trace.h"
#include "foundation/win/Desktop.h"
#include "foundation/win/SystemLibrary.h"
#include "process/win/DesktopLaunch.h"

namespace {

// One dialog at a time.
struct InformDialog {
  // Set by ShowInformNotice before RunDialog, and read by layout, painting and the button handler;
  // empty means no strip and no button.
  std::string address;
  // The only exit condition of RunDialog's loop apart from WM_QUIT or a GetMessageA error; set on
  // WM_DESTROY or when the window could not be created.
  bool done = false;
  HINSTANCE instance = nullptr;
  HFONT buttonFont = nullptr;
  HFONT textFont = nullptr;
  HWND window = nullptr;
  HWND text = nullptr;
  HWND button = nullptr;
} g_dialog;

// Opened by the desktop's shell, never with the agent's elevated token.
bool OpenAddress(const std::string& address) {
  const DesktopStart start = StartForDesktopUser(address, "", "", SW_SHOWNORMAL);
  AgentLog("Inform address " + address + ": " + DesktopStartText(start));
  // A failed start is only logged here; the caller decides what the result means.
  return start.Started();
}

void ApplyLayout(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  // Recomputed from the current client size on every call, so each WM_SIZE places the children
  // afresh.
  const AddressStrip strip = g_dialog.address.empty() ? AddressStrip::None : AddressStrip::Shown;
  const InformLayout layout = LayoutInformDialog(client.right, client.bottom, strip);
  if (g_dialog.text) {
    MoveWindow(g_dialog.text, layout.text.x, layout.text.y, layout.text.width, layout.text.height, TRUE);
    ShowWindow(g_dialog.text, SW_SHOW);
  }
  // An existing button is moved only when the layout reserves room for it.
  if (g_dialog.button && layout.hasButton) {
    MoveWindow(g_dialog.button, layout.button.x, layout.button.y, layout.button.width, layout.button.height, TRUE);
    ShowWindow(g_dialog.button, SW_SHOW);
  }
}

void PaintDialog(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  // The whole client area is cleared first; without an address nothing else is drawn.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  if (g_dialog.address.empty()) return;
  const InformLayout layout = LayoutInformDialog(client.right, client.bottom, AddressStrip::Shown);
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
  // The previous pen is selected back before the new one is deleted, because a pen still selected
  // into a device context must not be deleted; a fresh pen is made on every paint.
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, 0, layout.lineY, nullptr);
  LineTo(dc, client.right, layout.lineY);
  SelectObject(dc, old);
  DeleteObject(pen);
  RECT strip = {layout.strip.x, layout.strip.y, layout.strip.x + layout.strip.width,
                layout.strip.y + layout.strip.height};
  FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK InformProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      // Setting the flag instead of posting a quit leaves the thread's own message loop untouched;
      // RunDialog sees the flag once this message has been dispatched.
      g_dialog.done = true;
      return 1;
    case WM_SIZE:
      ApplyLayout(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintDialog(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_COMMAND:
      // Only a click on the address button is handled; every other command goes on to the default
      // handler.
      if (g_dialog.button && HWND(lParam) == g_dialog.button) {
        (void)OpenAddress(g_dialog.address);  // logged; the notice closes either way
        // The default handler destroys the window on WM_CLOSE, which reaches WM_DESTROY and ends
        // the loop.
        PostMessageA(window, WM_CLOSE, 0, 0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HFONT MakeFont(int height, int charSet, const std::string& face) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, BYTE(charSet), OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, face.c_str());
}

void RunDialog(HWND owner, const std::string& caption, const std::string& buttonText, const std::string& message,
               int widthIn, int heightIn, bool rightToLeft, const std::string& faceName, int pointSize,
               int charSet) {
  g_dialog.done = false;
  g_dialog.instance = GetModuleHandleA(nullptr);
  // The rich edit library has to be loaded before CreateWindowExA can use the "RICHEDIT" class
  // below.
  LoadSystemLibrary("RICHED32.DLL");  // kept: the class must outlive the dialog
  // The button font scales the point size by the screen's vertical DPI, while the text font uses a
  // fixed height and a face derived from the given one.
  g_dialog.buttonFont = MakeFont(InformButtonFontHeight(pointSize, GetScreenDpiY()), charSet, faceName);
  g_dialog.textFont = MakeFont(kInformTextFontHeight, charSet, InformTextFace(faceName));

  WNDCLASSA cls = {};
  cls.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  cls.lpfnWndProc = InformProc;
  cls.hInstance = g_dialog.instance;
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpszClassName = kInformDialogClass;
  RegisterClassA(&cls);

  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // A size of 0 or one larger than the screen would leave a window nobody
  // can see or close, and the agent waiting for it.
  const int width = InformDialogExtent(widthIn, kInformMinWidth, screenWidth);
  const int height = InformDialogExtent(heightIn, kInformMinHeight, screenHeight);
  int left = 0, top = 0;
  InformDialogPosition(screenWidth, screenHeight, width, height, left, top);
  g_dialog.window = CreateWindowExA(WS_EX_DLGMODALFRAME, kInformDialogClass, caption.c_str(),
                                    WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_SIZEBOX, left, top, width, height,
                                    owner, nullptr, g_dialog.instance, nullptr);
  // With no window the loop below is skipped, but the class and fonts are still released after it.
  if (!g_dialog.window) {
    WriteTrace("Inform dialog: window not created");
    g_dialog.done = true;
  } else {
    g_dialog.text = CreateWindowExA(rightToLeft ? WS_EX_RTLREADING : 0, "RICHEDIT", "",
                                    WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_MULTILINE |
                                        (rightToLeft ? ES_RIGHT : 0),
                                    0, 0, 0, 0, g_dialog.window, HMENU(INT_PTR(kInformTextId)), g_dialog.instance,
                                    nullptr);
    // The font, background and text are set only when the rich text control was created; the
    // dialog still runs without it.
    if (g_dialog.text) {
      SendMessageA(g_dialog.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
      SendMessageA(g_dialog.text, WM_SETFONT, WPARAM(g_dialog.textFont), TRUE);
      SendMessageA(g_dialog.text, EM_SETBKGNDCOLOR, 0, LPARAM(GetSysColor(COLOR_WINDOW)));
      SetWindowTextA(g_dialog.text, message.c_str());
    }
    // The button exists only with an address, matching the strip that ApplyLayout and PaintDialog
    // reserve.
    if (!g_dialog.address.empty()) {
      g_dialog.button = CreateWindowExA(0, "Button", buttonText.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0,
                                        0, 0, g_dialog.window, HMENU(INT_PTR(kInformButtonId)), g_dialog.instance,
                                        nullptr);
      if (g_dialog.button) {
        SendMessageA(g_dialog.button, WM_SETFONT, WPARAM(g_dialog.buttonFont), TRUE);
        SetWindowLongPtrA(g_dialog.button, GWLP_USERDATA, 1);
      }
    }
    // Children are created at zero size, so this first layout is what gives them their places.
    ApplyLayout(g_dialog.window);
    // The button takes the focus and the default-button style only when it exists.
    if (g_dialog.button) {
      SetFocus(g_dialog.button);
      SetActiveWindow(g_dialog.window);
      SendMessageA(g_dialog.button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
  }
  MSG msg;
  while (!g_dialog.done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // A return of 0 means WM_QUIT was taken off the queue.
    if (got == 0) {
      // The thread is asked to end: keep the request for its own loop.
      PostQuitMessage(int(msg.wParam));
      if (g_dialog.window && IsWindow(g_dialog.window)) DestroyWindow(g_dialog.window);
      break;
    }
    // A negative return is a GetMessageA error; leaving here avoids spinning on it.
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  UnregisterClassA(kInformDialogClass, g_dialog.instance);
  if (g_dialog.buttonFont) DeleteObject(g_dialog.buttonFont);
  if (g_dialog.textFont) DeleteObject(g_dialog.textFont);
  // Handles are cleared so that a later call starts from an empty record; the address stays as set
  // until the next notice.
  g_dialog.buttonFont = g_dialog.textFont = nullptr;
  g_dialog.window = g_dialog.text = g_dialog.button = nullptr;
}

}  // namespace

bool ShowInformNotice(HWND owner, const std::string& caption, const std::string& buttonText,
                      const std::string& message, const std::string& webAddress, int width, int height,
                      TextDirection direction, const std::string& faceName, int pointSize, int charSet) {
  // Only the trimmed address is used, so an address of spaces counts as none. For example, an
  // empty message with the address "  " returns false, and nothing is shown or opened.
  const std::string address = Trim(webAddress);
  if (message.empty()) {
    if (address.empty()) return false;
    return OpenAddress(address);
  }
  g_dialog.address = address;
  RunDialog(owner, caption, buttonText, message, width, height, direction == TextDirection::RightToLeft, faceName,
            pointSize, charSet);
  // True whenever the dialog was run, whatever the user did in it.
  return true;
}
