/*
 * Shows a modal message box as a hand-built window and returns the chosen button's result, or 0.
 * RunMsgBox disables the active window and creates the box off screen with a rich edit or static
 * text control. It parses the markup into that control, measures the text to size and centre the
 * window, adds icon and buttons, then runs its own message loop until WM_DESTROY sets the done
 * flag. Every handler reads the single global g_box, which is reset before and after each box. The
 * public helpers below prepare text, flags and default captions through the portable Msg functions
 * before calling RunMsgBox.
 */
#include "msgbox/win/BMsgBoxWin.h"

#include <richedit.h>

#include <vector>

#include "foundation/Text.h"
#include "foundation/win/UtilsWin.h"
#include "foundation/win/Win64.h"

namespace {

// Font for the text and the buttons. SetMsgBoxFont changes it, and CreateBoxFont reads it as each
// box starts.
struct Settings {
  std::string face = "Tahoma";
  int32_t charSet = 1;
  int32_t points = 8;
};
Settings g_settings;

// RICHED32 handle, looked for on the first box only; null means boxes use a plain static control.
// ReleaseMsgBox clears both values so the next box looks again.
HMODULE g_richLibrary = nullptr;
bool g_richTried = false;

// The box being shown; one at a time.
struct Box {
  // Window disabled while the box runs; it is enabled and activated again on WM_CLOSE.
  HWND previous = nullptr;
  HWND window = nullptr;
  HWND text = nullptr;
  HFONT font = nullptr;
  HICON icon = nullptr;
  HWND buttons[3] = {nullptr, nullptr, nullptr};
  // Button that last held the focus, restored when the box is activated again; it starts as the
  // default button.
  HWND lastFocus = nullptr;
  // Button texts in button order, read by the key filter to find accelerator letters.
  std::string captions[3];
  uint32_t timeout = 0;
  bool timerStarted = false;
  // Size the rich edit last asked for through EN_REQUESTRESIZE, or zero when no notification came.
  int requestedWidth = 0;
  int requestedHeight = 0;
  // Stays 0 for Escape, the Close command, a quit or a failed window, unless the time-out gave the
  // first button's result.
  int32_t result = 0;
  // Set by WM_DESTROY; this is what ends the modal loop.
  bool done = false;
};
// Shared by the window procedure, the key filter and RunMsgBox. RunMsgBox resets it, so it must
// not be entered again while a box is running.
Box g_box;

// Registered on the first call and kept for the life of the process.
UINT AutoPlayMessage() {
  static const UINT message = RegisterWindowMessageA("QueryCancelAutoPlay");
  return message;
}

// Reads back the result that CreateButtons stored in the button's user data.
int32_t ButtonResult(HWND button) { return int32_t(GetWindowLongPtrA(button, GWLP_USERDATA)); }

// Returns index 0 to 2 of a box button, or -1. A null window never matches, even though unused
// slots hold null.
int ButtonIndex(HWND window) {
  for (int i = 0; i < 3; ++i)
    if (window != nullptr && g_box.buttons[i] == window) return i;
  return -1;
}

// Indexes that are out of range or have no button are ignored. It posts WM_CLOSE instead of
// destroying, so the close handler still enables the owner and stops the timer.
void Choose(int index) {
  if (index < 0 || index > 2 || g_box.buttons[index] == nullptr) return;
  g_box.result = ButtonResult(g_box.buttons[index]);
  PostMessageA(g_box.window, WM_CLOSE, 0, 0);
}

void Paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  const int cw = client.right, ch = client.bottom;
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));

  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
  HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  HGDIOBJ oldPen = SelectObject(dc, shadow);
  MoveToEx(dc, 0, ch - 37, nullptr);
  LineTo(dc, cw, ch - 37);
  SelectObject(dc, white);
  MoveToEx(dc, 0, ch - 36, nullptr);
  LineTo(dc, cw, ch - 36);
  SelectObject(dc, oldPen);
  DeleteObject(shadow);
  DeleteObject(white);

  RECT band = {0, ch - 35, cw, ch};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH stripBrush = CreateSolidBrush(kMsgStripColor);
  RECT strip = {0, 0, kMsgStripWidth, ch - 37};
  FillRect(dc, &strip, stripBrush);
  DeleteObject(stripBrush);
  if (g_box.icon) DrawIcon(dc, kMsgIconX, kMsgIconY, g_box.icon);
  EndPaint(window, &ps);
}

LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Sent from inside CreateWindowExA, so g_box.timeout must be set before the window is created.
    // Timer id 1 is the time-out.
    case WM_CREATE:
      if (g_box.timeout > 0) g_box.timerStarted = SetTimer(window, 1, g_box.timeout, nullptr) != 0;
      break;
    case WM_PAINT:
      Paint(window);
      return 0;
    // The owner is enabled and activated before DefWindowProcA destroys the box, so activation
    // goes back to it.
    case WM_CLOSE:
      if (g_box.previous && IsWindow(g_box.previous)) {
        EnableWindow(g_box.previous, TRUE);
        SetActiveWindow(g_box.previous);
        SetFocus(g_box.previous);
      }
      if (g_box.timerStarted) KillTimer(window, 1);
      g_box.timerStarted = false;
      break;
    case WM_ACTIVATE:
      // Like a dialog: the button that had the focus (at first the default
      // one) gets it back when the box is activated again, so that Enter
      // still chooses it even if another program was active meanwhile.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const int index = ButtonIndex(GetFocus());
        if (index >= 0) g_box.lastFocus = g_box.buttons[index];
      } else if (g_box.lastFocus && IsWindow(g_box.lastFocus)) {
        SetFocus(g_box.lastFocus);
        // Returning here keeps DefWindowProcA from moving the focus to the box window itself.
        return 0;
      }
      break;
    case WM_DESTROY:
      // The font and the class outlive the children being destroyed now;
      // RunMsgBox frees them once the window is gone.
      g_box.done = true;
      return 1;
    // The rich edit reports the size its content needs. AskedSize reads these two fields straight
    // after sending EM_REQUESTRESIZE.
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && header->hwndFrom == g_box.text && header->code == EN_REQUESTRESIZE) {
        const REQRESIZE* request = reinterpret_cast<const REQRESIZE*>(lParam);
        g_box.requestedWidth = request->rc.right - request->rc.left;
        g_box.requestedHeight = request->rc.bottom - request->rc.top;
      }
      break;
    }
    case WM_COMMAND: {
      const int index = ButtonIndex(reinterpret_cast<HWND>(lParam));
      if (index >= 0) Choose(index);
      return 0;
    }
    case WM_TIMER:
      // The time-out takes the first button's result, or 0 when there are no buttons.
      if (wParam == 1) {
        KillTimer(window, 1);
        g_box.timerStarted = false;
        g_box.result = g_box.buttons[0] ? ButtonResult(g_box.buttons[0]) : 0;
        PostMessageA(window, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_CTLCOLORSTATIC:  // the plain text control used without RICHED32
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
      // Answering 1 to the shell's QueryCancelAutoPlay message cancels AutoPlay while the box is
      // in front.
      if (message == AutoPlayMessage()) return 1;
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The keyboard filter of the modal loop: true when a button was chosen (the
// message is then not dispatched).
bool FilterKey(const MSG& msg) {
  if (msg.message == WM_SYSCHAR) {
    // Alt+letter is checked against the second character of each caption, and the left-most match
    // wins.
    const int index = MsgAltCharButton(g_box.captions, char(msg.wParam));
    if (index < 0 || g_box.buttons[index] == nullptr) return false;
    Choose(index);
    return true;
  }
  if (msg.message != WM_KEYDOWN) return false;
  // Focus cycles only among the buttons that exist.
  const int count = MsgFocusCount(g_box.buttons[1] != nullptr, g_box.buttons[2] != nullptr);
  int step = 0;
  switch (msg.wParam) {
    case VK_LEFT:
    case VK_UP:
      step = -1;
      break;
    case VK_TAB:
    case VK_RIGHT:
    case VK_DOWN:
      step = 1;
      break;
    case VK_RETURN: {
      const int index = ButtonIndex(GetFocus());
      if (index < 0) return false;
      Choose(index);
      return true;
    }
    // Escape closes with the result left at 0, and the key is still dispatched.
    case VK_ESCAPE:
      PostMessageA(g_box.window, WM_CLOSE, 0, 0);
      return false;
    default: {
      // Any other key is looked up as a caption letter, and the right-most caption using it wins.
      const int index = MsgLetterButton(g_box.captions, uint32_t(msg.wParam));
      if (index < 0 || g_box.buttons[index] == nullptr) return false;
      Choose(index);
      return true;
    }
  }
  // With the focus outside the buttons, the step starts from the first one; Left then lands on the
  // last of three.
  int current = ButtonIndex(GetFocus());
  if (current < 0) current = 0;
  HWND next = g_box.buttons[MsgStepFocus(current, step, count)];
  if (next) {
    SetFocus(next);
    g_box.lastFocus = next;
  }
  return false;
}

// A negative height asks for a character height of that many pixels. Face and character set come
// from g_settings.
HFONT CreateBoxFont() {
  return CreateFontA(-PointsToPixels(g_settings.points), 0, 0, 0, 0, FALSE, FALSE, FALSE, BYTE(g_settings.charSet),
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                     g_settings.face.c_str());
}

// The control is sized once measured; a zero width until then would make
// the control wrap a long text at every character.
constexpr int kInitialWidth = 620;
constexpr int kInitialHeight = 20;

// The RTL and right-align flags become the control's styles. The rich flag reports whether a rich
// edit was made, which needs the RICHED32 handle. The static fallback uses SS_NOPREFIX so
// ampersands show as typed.
HWND CreateTextControl(uint32_t flags, bool& rich) {
  const DWORD exStyle = (flags & kMsgRtlReading) ? WS_EX_RTLREADING : 0;
  const bool right = (flags & kMsgRightAlign) != 0;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND control = nullptr;
  rich = false;
  if (g_richLibrary) {
    control = CreateWindowExA(exStyle, "RICHEDIT", "",
                              WS_CHILD | ES_MULTILINE | ES_READONLY | ES_WANTRETURN | (right ? ES_RIGHT : 0), 0, 0,
                              kInitialWidth, kInitialHeight, g_box.window, reinterpret_cast<HMENU>(INT_PTR(kMsgTextControlId)), instance, nullptr);
    rich = control != nullptr;
  }
  // Without RICHED32 the text still shows, plain, in a static control.
  if (!control)
    control = CreateWindowExA(exStyle, "STATIC", "", WS_CHILD | SS_NOPREFIX | (right ? SS_RIGHT : SS_LEFT), 0, 0, 0, 0,
                              g_box.window, reinterpret_cast<HMENU>(INT_PTR(kMsgTextControlId)), instance, nullptr);
  return control;
}

// Fills the rich edit with the parsed text, then bolds each run by selecting its range in turn.
void SetRichText(const MsgMarkup& markup, uint32_t flags) {
  SendMessageA(g_box.text, EM_SETBKGNDCOLOR, 0, LPARAM(GetSysColor(COLOR_WINDOW)));
  // Without this mask the control sends no EN_REQUESTRESIZE, and AskedSize would read zeros.
  SendMessageA(g_box.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  // The default limit (32K) would cut a long message short.
  SendMessageA(g_box.text, EM_EXLIMITTEXT, 0, LPARAM(markup.text.size() + 32768));
  SetWindowTextA(g_box.text, markup.text.c_str());
  if (flags & kMsgRightAlign) {
    // Every paragraph right-aligned, whatever the control version makes of
    // ES_RIGHT for text set after creation.
    PARAFORMAT para = {};
    para.cbSize = sizeof para;
    para.dwMask = PFM_ALIGNMENT;
    para.wAlignment = PFA_RIGHT;
    // A range from 0 to -1 selects the whole text.
    CHARRANGE all = {0, -1};
    SendMessageA(g_box.text, EM_EXSETSEL, 0, LPARAM(&all));
    SendMessageA(g_box.text, EM_SETPARAFORMAT, 0, LPARAM(&para));
  }
  for (const MsgBoldRun& run : markup.runs) {
    CHARRANGE range = {LONG(run.first), LONG(run.last)};
    SendMessageA(g_box.text, EM_EXSETSEL, 0, LPARAM(&range));
    CHARFORMATA format = {};
    format.cbSize = sizeof format;
    // Italic, underline and strike-out are in the mask but not in the effects, so they are cleared
    // while bold is set.
    format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    format.dwEffects = CFE_BOLD;
    SendMessageA(g_box.text, EM_SETCHARFORMAT, SCF_SELECTION, LPARAM(&format));
  }
  // Collapses the selection to the start so that no text shows as selected.
  CHARRANGE none = {0, 0};
  SendMessageA(g_box.text, EM_EXSETSEL, 0, LPARAM(&none));
}

// Measures with the box font selected into the text control's DC, one extent per line from
// MsgMeasuredLines, and returns the wrapped size from MsgTextSize. Empty lines count as width 0
// without a call. lineHeight is handed back for fitting the height to the screen.
MsgSize MeasureText(const std::string& text, int& lineHeight) {
  HDC dc = GetDC(g_box.text);
  HGDIOBJ old = SelectObject(dc, g_box.font);
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  lineHeight = MsgLineHeight(metrics.tmHeight, metrics.tmExternalLeading, g_settings.face);
  std::vector<int> extents;
  for (const std::string& line : MsgMeasuredLines(text)) {
    SIZE size = {0, 0};
    if (!line.empty()) GetTextExtentPoint32A(dc, line.c_str(), int(line.size()), &size);
    extents.push_back(size.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(g_box.text, dc);
  return MsgTextSize(extents, lineHeight);
}

void SizeControl(int width, int height) {
  SetWindowPos(g_box.text, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sizes the control to the width tried and returns what the rich edit then asks for. Both fields
// are zeroed first, so a missing notification reads as 0 by 0.
MsgSize AskedSize(int width, int height) {
  g_box.requestedWidth = 0;
  g_box.requestedHeight = 0;
  SizeControl(width, height);
  SendMessageA(g_box.text, EM_REQUESTRESIZE, 0, 0);
  return MsgSize{g_box.requestedWidth, g_box.requestedHeight};
}

MsgFrameMetrics FrameMetrics() {
  // The box has a fixed dialog frame, not a sizing one.
  return MsgFrameMetrics{GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME),
                         GetSystemMetrics(SM_CYCAPTION)};
}

// Sizes the window around the control, centres it in the work area, then places the control within
// the client area that results.
void LayOut(const std::string& text, int controlWidth, int controlHeight) {
  const MsgFrameMetrics metrics = FrameMetrics();
  const MsgSize size = MsgWindowSize(controlWidth, controlHeight, metrics);
  int x = 0, y = 0;
  CenterInWorkArea(size.width, size.height, x, y);
  // Pos above 0 means the text contains kMsgDeveloperProbe; with developer mode on, the box is
  // shifted by kMsgDeveloperShift on both axes.
  if (Pos(kMsgDeveloperProbe, text) > 0 && IsDeveloperMode()) {
    x += kMsgDeveloperShift;
    y += kMsgDeveloperShift;
  }
  SetWindowPos(g_box.window, nullptr, x, y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  GetClientRect(g_box.window, &client);
  const MsgRect r = MsgControlRect(client.right, client.bottom, controlWidth, controlHeight);
  SetWindowPos(g_box.text, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes one button per entry of MsgButtonSet, last index first, each keeping its result in its
// user data. It then marks the default button and gives it the focus.
void CreateButtons(uint32_t flags, const std::string& captionList) {
  const std::vector<MsgButtonSpec> set = MsgButtonSet(flags);
  const int count = int(set.size());
  RECT client;
  GetClientRect(g_box.window, &client);
  // The caption is stored even when the button fails, so the key filter also checks the button
  // slot.
  for (int i = count - 1; i >= 0; --i) {
    g_box.captions[i] = MsgButtonCaption(captionList, set[size_t(i)].captionItem);
    const MsgRect r = MsgButtonRect(i, count, client.right, client.bottom);
    HWND button = CreateWindowA("Button", g_box.captions[i].c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, r.x, r.y,
                                r.width, r.height, g_box.window,
                                reinterpret_cast<HMENU>(INT_PTR(kMsgFirstButtonId + i)), GetModuleHandleA(nullptr),
                                nullptr);
    if (!button) continue;
    SetWindowLongPtrA(button, GWLP_USERDATA, set[size_t(i)].result);
    SendMessageA(button, WM_SETFONT, WPARAM(g_box.font), FALSE);
    g_box.buttons[i] = button;
  }
  if (count == 0) return;
  const int focusCount = MsgFocusCount(g_box.buttons[1] != nullptr, g_box.buttons[2] != nullptr);
  // Wraps the default index into the buttons that exist; default 4 with three buttons gives 1.
  const int chosen = MsgStepFocus(MsgDefaultIndex(flags), 0, focusCount);
  for (int i = 0; i < 3; ++i) {
    if (!g_box.buttons[i]) continue;
    SendMessageA(g_box.buttons[i], BM_SETSTYLE, i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
  // lastFocus is set first so that the activation handler restores this button.
  if (g_box.buttons[chosen]) {
    g_box.lastFocus = g_box.buttons[chosen];
    SetActiveWindow(g_box.window);
    SetFocus(g_box.buttons[chosen]);
  }
}

// An id of 0 means no system icon for these flags, and the program's own "MainIcon" resource is
// used instead.
HICON ChooseIcon(uint32_t flags) {
  const uint32_t id = MsgIconId(flags);
  if (id != 0) return LoadIconA(nullptr, MAKEINTRESOURCEA(id));
  return LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
}

}  // namespace

// Applies to the next box created. A point size of 0 keeps the current size.
void SetMsgBoxFont(const std::string& faceName, int32_t pointSize, int32_t charSet) {
  g_settings.face = faceName;
  g_settings.charSet = charSet;
  if (pointSize != 0) g_settings.points = pointSize;
}

// Returns the chosen result or 0. The font, the class and the extra library reference belong to
// this call and are released before it returns, whether or not the window was made.
int32_t RunMsgBox(HWND parent, const std::string& text, const std::string& caption, uint32_t timeoutMs, uint32_t flags,
                  const std::string& buttonCaptions) {
  if (!g_richTried) {
    g_richTried = true;
    HMODULE library = LoadSystemLibrary("RICHED32.DLL");
    // Handles of 32 or below are taken as failure.
    g_richLibrary = reinterpret_cast<UINT_PTR>(library) <= 32 ? nullptr : library;
  }
  // Clears any state left over from an earlier box.
  g_box = Box();
  g_box.previous = GetActiveWindow();
  // Disabling the active window makes the box modal; WM_CLOSE or the failure path below enables it
  // again.
  if (g_box.previous) EnableWindow(g_box.previous, FALSE);
  g_box.timeout = timeoutMs;
  g_box.font = CreateBoxFont();
  HMODULE boxLibrary = LoadSystemLibrary("RICHED32.DLL");

  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls = {};
  cls.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  cls.lpfnWndProc = BoxProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kMsgBoxClass;
  RegisterClassA(&cls);
  // Created at -100, -100 and 10 by 10 so it stays out of sight until LayOut places it. WM_CREATE
  // starts the time-out timer during this call.
  g_box.window = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kMsgBoxClass, caption.c_str(),
                                 WS_VISIBLE | WS_CAPTION | WS_SYSMENU, -100, -100, 10, 10, parent, nullptr, instance,
                                 nullptr);
  bool rich = false;
  if (g_box.window) {
    if (flags & kMsgCloseGreyed) EnableMenuItem(GetSystemMenu(g_box.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    g_box.text = CreateTextControl(flags, rich);
  }
  // Without the window or its text control the box is abandoned, the owner is enabled again and
  // the result stays 0.
  if (!g_box.window || !g_box.text) {
    if (g_box.window) DestroyWindow(g_box.window);
    if (g_box.previous) EnableWindow(g_box.previous, TRUE);
  } else {
    SendMessageA(g_box.text, WM_SETFONT, WPARAM(g_box.font), FALSE);
    const MsgMarkup markup = ParseMsgMarkup(text);
    if (rich) {
      SetRichText(markup, flags);
    } else {
      SetWindowTextA(g_box.text, markup.text.c_str());
    }
    int lineHeight = 0;
    const MsgSize measured = MeasureText(markup.text, lineHeight);
    // 10 pixels are added to the measured widest line.
    int controlWidth = measured.width + 10;
    int controlHeight = measured.height;
    // The control gets its measured size before any resize request, so the rich edit wraps at this
    // width.
    SizeControl(controlWidth, controlHeight);
    // Bold glyphs are wider than the plain font used for measuring, so the width grows until the
    // rich edit needs no more height than was measured.
    if (rich && !markup.runs.empty())
      controlWidth = MsgFitBoldWidth(measured.width, controlHeight, [&](int w) { return AskedSize(w, controlHeight); });
    // Screen size is the fallback when the work area cannot be read.
    RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int fitted = MsgFitControlHeight(controlHeight, work.bottom - work.top, lineHeight, FrameMetrics());
    if (fitted < controlHeight) {
      // Too long for the screen: the text scrolls, the buttons stay in reach.
      SetWindowLongPtrA(g_box.text, GWL_STYLE, GetWindowLongPtrA(g_box.text, GWL_STYLE) | WS_VSCROLL);
      if (rich) SendMessageA(g_box.text, EM_SHOWSCROLLBAR, SB_VERT, TRUE);
      controlHeight = fitted;
    }
    // Given the shown text, which LayOut checks for the developer probe.
    LayOut(text, controlWidth, controlHeight);
    ShowWindow(g_box.window, SW_SHOW);
    ShowWindow(g_box.text, SW_SHOW);
    g_box.icon = ChooseIcon(flags);
    // Buttons come after LayOut because their places depend on the final client size.
    CreateButtons(flags, buttonCaptions);
    InvalidateRect(g_box.window, nullptr, TRUE);

    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg;
    while (!g_box.done) {
      const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      // A return of -1 is a GetMessageA error; the box is then destroyed below with its result
      // unchanged.
      if (got == -1) break;
      if (got == 0) {
        // A quit request ends the box without a choice and stays for the
        // program's own loop.
        quit = true;
        quitCode = msg.wParam;
        g_box.result = 0;
        if (IsWindow(g_box.window)) SendMessageA(g_box.window, WM_CLOSE, 0, 0);
        break;
      }
      // A key the filter used to choose a button is neither translated nor dispatched.
      if (FilterKey(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Needed when the loop stopped on an error or a quit while the window still exists.
    if (IsWindow(g_box.window)) DestroyWindow(g_box.window);
    if (quit) PostQuitMessage(int(quitCode));
  }
  if (g_box.font) DeleteObject(g_box.font);
  UnregisterClassA(kMsgBoxClass, instance);
  if (boxLibrary) FreeLibrary(boxLibrary);
  // The result is copied out before g_box is cleared.
  const int32_t result = g_box.result;
  g_box = Box();
  return result;
}

int32_t ShowMsgBox(INT_PTR displayMode, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                   uint32_t flags, int32_t charSet, const std::string& buttonCaptions) {
  flags = ShowMsgFlags(displayMode, flags, charSet);
  const std::string shown = ShowMsgText(displayMode, text, caption);
  // A display mode above 2 is taken as the owner's window handle; smaller values use the active
  // window.
  HWND parent = displayMode > 2 ? reinterpret_cast<HWND>(displayMode) : GetActiveWindow();
  const int32_t result = RunMsgBox(parent, shown, caption, timeoutMs, flags, buttonCaptions);
  WaitWithMessages(0, 100);
  return result;
}

// Kind 0 fills an empty button list and title; the box has no time-out and flags 16.
void ShowMsgError(INT_PTR displayMode, const std::string& text, const std::string& caption, int32_t charSet,
                  const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 0);
  ShowMsgBox(displayMode, text, title, 0, 16, charSet, buttons);
}

// Kind 1 fills the defaults; flags 48, with the caller's time-out.
void ShowMsgAttention(INT_PTR displayMode, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                      int32_t charSet, const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 1);
  ShowMsgBox(displayMode, text, title, timeoutMs, 48, charSet, buttons);
}

// True only when the result is kMsgYes; a time-out gives the first button's result, and Escape or
// a quit give 0.
bool AskMsgYesNo(INT_PTR displayMode, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                 int32_t charSet, const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 2);
  return ShowMsgBox(displayMode, text, title, timeoutMs, 36, charSet, buttons) == kMsgYes;
}

// True only when the result is kMsgOk; there is no time-out.
bool AskMsgOkCancel(INT_PTR displayMode, const std::string& text, const std::string& caption, int32_t charSet,
                    const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 2);
  return ShowMsgBox(displayMode, text, title, 0, 33, charSet, buttons) == kMsgOk;
}

// Frees RICHED32 and clears the tried flag so the next box loads it again; the face name is
// emptied too.
void ReleaseMsgBox() {
  if (g_richLibrary) FreeLibrary(g_richLibrary);
  g_richLibrary = nullptr;
  g_richTried = false;
  g_settings.face.clear();
}
