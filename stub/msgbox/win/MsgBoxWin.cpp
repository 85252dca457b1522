/*
 * Shows a modal message box as a hand-built window and returns the chosen button's result, or 0.
 * RunMsgBox keeps the box state in a Box on its own stack and passes its address as the window's
 * creation parameter. BoxProc stores that address in the window's user data at WM_NCCREATE and
 * hands it to the On* handlers for each later message. Setup runs in a fixed order: load RICHED32
 * once, disable the active window, create the font, register the class, create the window and text
 * control, fill and lay them out, then run the modal loop until WM_DESTROY sets done. The window
 * is destroyed before RunMsgBox returns, so the stored pointer never outlives its Box.
 */
#include "msgbox/win/MsgBoxWin.h"

#include <richedit.h>

#include <vector>

#include "foundation/Text.h"
#include "foundation/win/Desktop.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"
#include "foundation/win/ClockAndLocale.h"

namespace {

// Font for the text and the buttons. SetMsgBoxFont changes it, and each box builds its font from
// these values when it starts.
struct Settings {
  std::string face = "Tahoma";
  int32_t charSet = 1;
  int32_t points = 8;
};
Settings g_settings;

// RICHED32 handle, looked for once; null makes every box use a static control. ReleaseMsgBox
// resets both values.
HMODULE g_richLibrary = nullptr;
bool g_richTried = false;

// The state of one box, attached to its window.
struct Box {
  // Active window at the start, disabled while the box runs and given activation back by OnClose.
  HWND previous = nullptr;
  HWND window = nullptr;
  HWND text = nullptr;
  HFONT font = nullptr;
  HICON icon = nullptr;
  HWND buttons[3] = {nullptr, nullptr, nullptr};
  // Button that last held the focus, restored on reactivation; CreateButtons starts it at the
  // default button.
  HWND lastFocus = nullptr;
  // Button texts in button order, which the key filter searches for letters.
  std::string captions[3];
  uint32_t timeout = 0;
  bool timerStarted = false;
  // Filled by OnNotify from EN_REQUESTRESIZE and zeroed by AskedSize before each request.
  int requestedWidth = 0;
  int requestedHeight = 0;
  // Stays 0 unless a button is chosen or the time-out takes the first button's result.
  int32_t result = 0;
  // Set when the window is destroyed; RunModalLoop stops on it.
  bool done = false;
};

// Registered on first use and kept; BoxProc answers it with 1.
UINT AutoPlayMessage() {
  static const UINT message = RegisterWindowMessageA("QueryCancelAutoPlay");
  return message;
}

// Reads back the result that CreateButtons stored in the button's user data.
int32_t ButtonResult(HWND button) { return int32_t(GetWindowLongPtrA(button, GWLP_USERDATA)); }

// Returns the button's slot, 0 to 2, or -1. A null window never matches the null of an unused
// slot.
int ButtonIndex(const Box& box, HWND window) {
  for (int i = 0; i < 3; ++i)
    if (window != nullptr && box.buttons[i] == window) return i;
  return -1;
}

// Indexes out of range or without a button are ignored. It posts WM_CLOSE, so OnClose still runs
// before the window goes away.
void Choose(Box& box, int index) {
  if (index < 0 || index > 2 || box.buttons[index] == nullptr) return;
  box.result = ButtonResult(box.buttons[index]);
  PostMessageA(box.window, WM_CLOSE, 0, 0);
}

void OnPaint(const Box& box, HWND window) {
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
  if (box.icon) DrawIcon(dc, kMsgIconX, kMsgIconY, box.icon);
  EndPaint(window, &ps);
}

// Runs during CreateWindowExA, so the time-out must already be in box. Timer id 1 is the one
// OnTimer and OnClose handle.
void OnCreate(Box& box, HWND window) {
  if (box.timeout > 0) box.timerStarted = SetTimer(window, 1, box.timeout, nullptr) != 0;
}

// The owner gets activation back before DefWindowProcA destroys the box.
void OnClose(Box& box, HWND window) {
  if (box.previous && IsWindow(box.previous)) {
    EnableWindow(box.previous, TRUE);
    SetActiveWindow(box.previous);
    SetFocus(box.previous);
  }
  if (box.timerStarted) KillTimer(window, 1);
  box.timerStarted = false;
}

// Like a dialog: the button that had the focus (at first the default one)
// gets it back when the box is activated again, so that Enter still chooses
// it even if another program was active meanwhile. True when it did.
bool OnActivate(Box& box, WPARAM state) {
  if (LOWORD(state) == WA_INACTIVE) {
    const int index = ButtonIndex(box, GetFocus());
    if (index >= 0) box.lastFocus = box.buttons[index];
  } else if (box.lastFocus && IsWindow(box.lastFocus)) {
    SetFocus(box.lastFocus);
    // BoxProc then returns 0, which keeps DefWindowProcA from focusing the box window itself.
    return true;
  }
  return false;
}

// The font and the class outlive the children being destroyed now;
// RunMsgBox frees them once the window is gone.
void OnDestroy(Box& box) { box.done = true; }

// Records the size the rich edit needs. REQRESIZE begins with the NMHDR, hence the cast from the
// header.
void OnNotify(Box& box, const NMHDR* header) {
  if (header && header->hwndFrom == box.text && header->code == EN_REQUESTRESIZE) {
    const REQRESIZE* request = reinterpret_cast<const REQRESIZE*>(header);
    box.requestedWidth = request->rc.right - request->rc.left;
    box.requestedHeight = request->rc.bottom - request->rc.top;
  }
}

// Only commands from a box button count; BoxProc returns 0 for all of them.
void OnCommand(Box& box, HWND control) {
  const int index = ButtonIndex(box, control);
  if (index >= 0) Choose(box, index);
}

// The time-out chooses the first button.
void OnTimer(Box& box, HWND window, WPARAM timer) {
  if (timer != 1) return;
  KillTimer(window, 1);
  box.timerStarted = false;
  // 0 when no button was made.
  box.result = box.buttons[0] ? ButtonResult(box.buttons[0]) : 0;
  PostMessageA(window, WM_CLOSE, 0, 0);
}

// The plain text control used without RICHED32.
LRESULT OnColorStatic(HDC dc) {
  // Fills behind the static text in the window colour, matching the area OnPaint fills.
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The creation parameter is the caller's Box; storing it here makes it visible to WM_CREATE and
  // every later message.
  if (message == WM_NCCREATE) {
    Box* created = static_cast<Box*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    // Set here so that handlers running during creation see the handle before CreateWindowExA
    // returns.
    created->window = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(created));
  }
  Box* box = reinterpret_cast<Box*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE find no Box and get default handling.
  if (!box) return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      OnCreate(*box, window);
      break;
    case WM_PAINT:
      OnPaint(*box, window);
      return 0;
    case WM_CLOSE:
      OnClose(*box, window);
      break;
    case WM_ACTIVATE:
      if (OnActivate(*box, wParam)) return 0;
      break;
    case WM_DESTROY:
      OnDestroy(*box);
      return 1;
    case WM_NOTIFY:
      OnNotify(*box, reinterpret_cast<const NMHDR*>(lParam));
      break;
    case WM_COMMAND:
      OnCommand(*box, reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_TIMER:
      OnTimer(*box, window, wParam);
      return 0;
    case WM_CTLCOLORSTATIC:
      return OnColorStatic(reinterpret_cast<HDC>(wParam));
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
bool FilterKey(Box& box, const MSG& msg) {
  if (msg.message == WM_SYSCHAR) {
    // Alt+letter is matched against the second character of each caption, left-most first.
    const int index = MsgAltCharButton(box.captions, char(msg.wParam));
    if (index < 0 || box.buttons[index] == nullptr) return false;
    Choose(box, index);
    return true;
  }
  if (msg.message != WM_KEYDOWN) return false;
  // Focus moves only among buttons that exist: 1 plus one for each of the second and third.
  const int count = MsgFocusCount(box.buttons[1] != nullptr, box.buttons[2] != nullptr);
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
      const int index = ButtonIndex(box, GetFocus());
      if (index < 0) return false;
      Choose(box, index);
      return true;
    }
    case VK_ESCAPE:
      // Escape closes with the result still 0, and the key is dispatched as well.
      PostMessageA(box.window, WM_CLOSE, 0, 0);
      return false;
    default: {
      // Other keys are looked up as caption letters, right-most caption first.
      const int index = MsgLetterButton(box.captions, uint32_t(msg.wParam));
      if (index < 0 || box.buttons[index] == nullptr) return false;
      Choose(box, index);
      return true;
    }
  }
  int current = ButtonIndex(box, GetFocus());
  // Outside the buttons the step counts from the first; Up from there reaches the last of three.
  if (current < 0) current = 0;
  HWND next = box.buttons[MsgStepFocus(current, step, count)];
  if (next) {
    SetFocus(next);
    box.lastFocus = next;
  }
  return false;
}

// A negative height asks for a character height in pixels. Face and character set come from
// g_settings.
HFONT CreateBoxFont() {
  return CreateFontA(-PointsToPixels(g_settings.points), 0, 0, 0, 0, FALSE, FALSE, FALSE, BYTE(g_settings.charSet),
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                     g_settings.face.c_str());
}

// The control is sized once measured; a zero width until then would make
// the control wrap a long text at every character.
constexpr int kInitialWidth = 620;
constexpr int kInitialHeight = 20;

// The RTL and right-align flags become styles. rich reports whether a rich edit was made, which
// needs the RICHED32 handle. The static fallback uses SS_NOPREFIX so ampersands show as typed.
HWND CreateTextControl(const Box& box, uint32_t flags, bool& rich) {
  const DWORD exStyle = (flags & kMsgRtlReading) ? WS_EX_RTLREADING : 0;
  const bool right = (flags & kMsgRightAlign) != 0;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HWND control = nullptr;
  rich = false;
  if (g_richLibrary) {
    control = CreateWindowExA(exStyle, "RICHEDIT", "",
                              WS_CHILD | ES_MULTILINE | ES_READONLY | ES_WANTRETURN | (right ? ES_RIGHT : 0), 0, 0,
                              kInitialWidth, kInitialHeight, box.window, reinterpret_cast<HMENU>(INT_PTR(kMsgTextControlId)), instance, nullptr);
    rich = control != nullptr;
  }
  // Without RICHED32 the text still shows, plain, in a static control.
  if (!control)
    control = CreateWindowExA(exStyle, "STATIC", "", WS_CHILD | SS_NOPREFIX | (right ? SS_RIGHT : SS_LEFT), 0, 0, 0, 0,
                              box.window, reinterpret_cast<HMENU>(INT_PTR(kMsgTextControlId)), instance, nullptr);
  return control;
}

// Puts the parsed text into the rich edit, then bolds each run by selecting its range in turn.
void SetRichText(const Box& box, const MsgMarkup& markup, uint32_t flags) {
  SendMessageA(box.text, EM_SETBKGNDCOLOR, 0, LPARAM(GetSysColor(COLOR_WINDOW)));
  // This mask enables EN_REQUESTRESIZE; without it AskedSize would only read zeros.
  SendMessageA(box.text, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  // The default limit (32K) would cut a long message short.
  SendMessageA(box.text, EM_EXLIMITTEXT, 0, LPARAM(markup.text.size() + 32768));
  SetWindowTextA(box.text, markup.text.c_str());
  if (flags & kMsgRightAlign) {
    // Every paragraph right-aligned, whatever the control version makes of
    // ES_RIGHT for text set after creation.
    PARAFORMAT para = {};
    para.cbSize = sizeof para;
    para.dwMask = PFM_ALIGNMENT;
    para.wAlignment = PFA_RIGHT;
    // A range from 0 to -1 selects all the text.
    CHARRANGE all = {0, -1};
    SendMessageA(box.text, EM_EXSETSEL, 0, LPARAM(&all));
    SendMessageA(box.text, EM_SETPARAFORMAT, 0, LPARAM(&para));
  }
  for (const MsgBoldRun& run : markup.runs) {
    CHARRANGE range = {LONG(run.first), LONG(run.last)};
    SendMessageA(box.text, EM_EXSETSEL, 0, LPARAM(&range));
    CHARFORMATA format = {};
    format.cbSize = sizeof format;
    // Italic, underline and strike-out are masked but not set, so they are cleared along with
    // setting bold.
    format.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    format.dwEffects = CFE_BOLD;
    SendMessageA(box.text, EM_SETCHARFORMAT, SCF_SELECTION, LPARAM(&format));
  }
  // An empty selection at the start leaves nothing highlighted.
  CHARRANGE none = {0, 0};
  SendMessageA(box.text, EM_EXSETSEL, 0, LPARAM(&none));
}

// Selects the box font into the text control's DC, takes one extent per line from MsgMeasuredLines
// (0 for empty lines without a call) and returns the wrapped size from MsgTextSize. lineHeight is
// handed back for fitting the height to the screen.
MsgSize MeasureText(const Box& box, const std::string& text, int& lineHeight) {
  HDC dc = GetDC(box.text);
  HGDIOBJ old = SelectObject(dc, box.font);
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
  ReleaseDC(box.text, dc);
  return MsgTextSize(extents, lineHeight);
}

void SizeControl(const Box& box, int width, int height) {
  SetWindowPos(box.text, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Resizes the control to the width tried and returns what the rich edit then asks for. Zeroing
// first makes a missing notification read as 0 by 0.
MsgSize AskedSize(Box& box, int width, int height) {
  box.requestedWidth = 0;
  box.requestedHeight = 0;
  SizeControl(box, width, height);
  SendMessageA(box.text, EM_REQUESTRESIZE, 0, 0);
  return MsgSize{box.requestedWidth, box.requestedHeight};
}

MsgFrameMetrics FrameMetrics() {
  // The box has a fixed dialog frame, not a sizing one.
  return MsgFrameMetrics{GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME),
                         GetSystemMetrics(SM_CYCAPTION)};
}

// Sizes the window around the control, centres it in the work area, and places the control in the
// resulting client area.
void LayOut(const Box& box, const std::string& text, int controlWidth, int controlHeight) {
  const MsgFrameMetrics metrics = FrameMetrics();
  const MsgSize size = MsgWindowSize(controlWidth, controlHeight, metrics);
  int x = 0, y = 0;
  CenterInWorkArea(size.width, size.height, x, y);
  // Pos above 0 means the text contains kMsgDeveloperProbe; with developer mode on, the box moves
  // by kMsgDeveloperShift on both axes.
  if (Pos(kMsgDeveloperProbe, text) > 0 && IsDeveloperMode()) {
    x += kMsgDeveloperShift;
    y += kMsgDeveloperShift;
  }
  SetWindowPos(box.window, nullptr, x, y, size.width, size.height, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client;
  GetClientRect(box.window, &client);
  const MsgRect r = MsgControlRect(client.right, client.bottom, controlWidth, controlHeight);
  SetWindowPos(box.text, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Creates one button per entry of MsgButtonSet, last index first, with its result in its user
// data. It then gives the default button its style and the focus.
void CreateButtons(Box& box, uint32_t flags, const std::string& captionList) {
  const std::vector<MsgButtonSpec> set = MsgButtonSet(flags);
  const int count = int(set.size());
  RECT client;
  GetClientRect(box.window, &client);
  for (int i = count - 1; i >= 0; --i) {
    // The caption is stored even when the button fails, so key lookups also check the slot.
    box.captions[i] = MsgButtonCaption(captionList, set[size_t(i)].captionItem);
    const MsgRect r = MsgButtonRect(i, count, client.right, client.bottom);
    HWND button = CreateWindowA("Button", box.captions[i].c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, r.x, r.y,
                                r.width, r.height, box.window,
                                reinterpret_cast<HMENU>(INT_PTR(kMsgFirstButtonId + i)), GetModuleHandleA(nullptr),
                                nullptr);
    if (!button) continue;
    SetWindowLongPtrA(button, GWLP_USERDATA, set[size_t(i)].result);
    SendMessageA(button, WM_SETFONT, WPARAM(box.font), FALSE);
    box.buttons[i] = button;
  }
  if (count == 0) return;
  const int focusCount = MsgFocusCount(box.buttons[1] != nullptr, box.buttons[2] != nullptr);
  // A default index past the buttons wraps; default 4 with three buttons gives 1.
  const int chosen = MsgStepFocus(MsgDefaultIndex(flags), 0, focusCount);
  for (int i = 0; i < 3; ++i) {
    if (!box.buttons[i]) continue;
    SendMessageA(box.buttons[i], BM_SETSTYLE, i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
  // lastFocus is set first, so reactivation returns the focus to this button.
  if (box.buttons[chosen]) {
    box.lastFocus = box.buttons[chosen];
    SetActiveWindow(box.window);
    SetFocus(box.buttons[chosen]);
  }
}

// With no system icon id for these flags, the program's "MainIcon" resource is used.
HICON ChooseIcon(uint32_t flags) {
  const uint32_t id = MsgIconId(flags);
  if (id != 0) return LoadIconA(nullptr, MAKEINTRESOURCEA(id));
  return LoadIconA(GetModuleHandleA(nullptr), "MainIcon");
}

// RICHED32 is looked for once per program; without it boxes show plain text.
void LoadRichLibraryOnce() {
  if (g_richTried) return;
  g_richTried = true;
  HMODULE library = LoadSystemLibrary("RICHED32.DLL");
  // Handles of 32 or below are taken as failure.
  g_richLibrary = reinterpret_cast<UINT_PTR>(library) <= 32 ? nullptr : library;
}

// Registered for each box and unregistered by RunMsgBox once that box is gone.
void RegisterBoxClass(HINSTANCE instance) {
  WNDCLASSA cls = {};
  cls.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  cls.lpfnWndProc = BoxProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kMsgBoxClass;
  RegisterClassA(&cls);
}

// The box window, off screen until laid out, with its text control; false
// (nothing left behind, the previous window enabled again) when either fails.
bool CreateBoxWindow(Box& box, HWND parent, const std::string& caption, uint32_t flags, HINSTANCE instance,
                     bool& rich) {
  // &box is the creation parameter BoxProc takes at WM_NCCREATE. Position -100, -100 and size 10
  // by 10 keep the window out of sight until LayOut places it.
  box.window = CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kMsgBoxClass, caption.c_str(),
                               WS_VISIBLE | WS_CAPTION | WS_SYSMENU, -100, -100, 10, 10, parent, nullptr, instance,
                               &box);
  if (box.window) {
    if (flags & kMsgCloseGreyed) EnableMenuItem(GetSystemMenu(box.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    box.text = CreateTextControl(box, flags, rich);
  }
  if (box.window && box.text) return true;
  if (box.window) DestroyWindow(box.window);
  if (box.previous) EnableWindow(box.previous, TRUE);
  return false;
}

// The text, measured; the window sized around it and centred; the icon and
// the buttons.
void FillAndLayOut(Box& box, const std::string& text, uint32_t flags, const std::string& buttonCaptions, bool rich) {
  SendMessageA(box.text, WM_SETFONT, WPARAM(box.font), FALSE);
  const MsgMarkup markup = ParseMsgMarkup(text);
  if (rich) {
    SetRichText(box, markup, flags);
  } else {
    SetWindowTextA(box.text, markup.text.c_str());
  }
  int lineHeight = 0;
  const MsgSize measured = MeasureText(box, markup.text, lineHeight);
  // 10 pixels are added to the measured widest line.
  int controlWidth = measured.width + 10;
  int controlHeight = measured.height;
  // The measured size is applied before any resize request, so the rich edit wraps at this width.
  SizeControl(box, controlWidth, controlHeight);
  // Bold glyphs are wider than the plain font used for measuring, so the width grows until the
  // rich edit asks for no more height than measured.
  if (rich && !markup.runs.empty())
    controlWidth = MsgFitBoldWidth(measured.width, controlHeight, [&](int w) { return AskedSize(box, w, controlHeight); });
  // Screen size is the fallback when the work area cannot be read.
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  const int fitted = MsgFitControlHeight(controlHeight, work.bottom - work.top, lineHeight, FrameMetrics());
  // The height is cut only when the text cannot fit the work area together with the window's frame
  // and buttons.
  if (fitted < controlHeight) {
    // Too long for the screen: the text scrolls, the buttons stay in reach.
    SetWindowLongPtrA(box.text, GWL_STYLE, GetWindowLongPtrA(box.text, GWL_STYLE) | WS_VSCROLL);
    if (rich) SendMessageA(box.text, EM_SHOWSCROLLBAR, SB_VERT, TRUE);
    controlHeight = fitted;
  }
  // LayOut also gets the shown text, which it checks for the developer probe.
  LayOut(box, text, controlWidth, controlHeight);
  ShowWindow(box.window, SW_SHOW);
  ShowWindow(box.text, SW_SHOW);
  box.icon = ChooseIcon(flags);
  // Buttons come after LayOut because their places depend on the final client size.
  CreateButtons(box, flags, buttonCaptions);
  InvalidateRect(box.window, nullptr, TRUE);
}

// Until the box is gone. A quit request ends the box without a choice and
// stays for the program's own loop.
void RunModalLoop(Box& box) {
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg;
  while (!box.done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // A GetMessageA error ends the loop, and the window is destroyed below.
    if (got == -1) break;
    if (got == 0) {
      quit = true;
      quitCode = msg.wParam;
      box.result = 0;
      if (IsWindow(box.window)) SendMessageA(box.window, WM_CLOSE, 0, 0);
      break;
    }
    // A key the filter used to choose a button is neither translated nor dispatched.
    if (FilterKey(box, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Destroys the window when the loop ended on an error or a quit, so no window outlives the Box
  // it points to.
  if (IsWindow(box.window)) DestroyWindow(box.window);
  if (quit) PostQuitMessage(int(quitCode));
}

}  // namespace

// Takes effect on the next box. A point size of 0 keeps the current size.
void SetMsgBoxFont(const std::string& faceName, int32_t pointSize, int32_t charSet) {
  g_settings.face = faceName;
  g_settings.charSet = charSet;
  if (pointSize != 0) g_settings.points = pointSize;
}

// Returns the chosen result or 0. Font, class and the extra library reference are released before
// returning, whether or not the window was made.
int32_t RunMsgBox(HWND parent, const std::string& text, const std::string& caption, uint32_t timeoutMs, uint32_t flags,
                  const std::string& buttonCaptions) {
  LoadRichLibraryOnce();
  // The state lives on this stack frame only while the window exists.
  Box box;
  box.previous = GetActiveWindow();
  // Disabling the active window makes the box modal; OnClose or a failed creation enables it
  // again.
  if (box.previous) EnableWindow(box.previous, FALSE);
  box.timeout = timeoutMs;
  box.font = CreateBoxFont();
  // A reference of this call's own, freed at the end.
  HMODULE boxLibrary = LoadSystemLibrary("RICHED32.DLL");
  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterBoxClass(instance);
  bool rich = false;
  if (CreateBoxWindow(box, parent, caption, flags, instance, rich)) {
    FillAndLayOut(box, text, flags, buttonCaptions, rich);
    RunModalLoop(box);
  }
  if (box.font) DeleteObject(box.font);
  UnregisterClassA(kMsgBoxClass, instance);
  if (boxLibrary) FreeLibrary(boxLibrary);
  return box.result;
}

int32_t ShowMsgBox(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                   uint32_t flags, int32_t charSet, const std::string& buttonCaptions) {
  flags = ShowMsgFlags(display.caption, flags, charSet);
  const std::string shown = ShowMsgText(display.caption, text, caption);
  // Without an owner, the active window becomes the parent.
  HWND parent = display.owner ? display.owner : GetActiveWindow();
  const int32_t result = RunMsgBox(parent, shown, caption, timeoutMs, flags, buttonCaptions);
  WaitWithMessages(0, 100);
  return result;
}

// Kind 0 fills an empty button list and title; the box has no time-out and flags 16.
void ShowMsgError(MsgBoxDisplay display, const std::string& text, const std::string& caption, int32_t charSet,
                  const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 0);
  ShowMsgBox(display, text, title, 0, 16, charSet, buttons);
}

// Kind 1 fills the defaults; flags 48, with the caller's time-out.
void ShowMsgAttention(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                      int32_t charSet, const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 1);
  ShowMsgBox(display, text, title, timeoutMs, 48, charSet, buttons);
}

// True only for kMsgYes; a time-out gives the first button's result, and Escape or a quit give 0.
bool AskMsgYesNo(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                 int32_t charSet, const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 2);
  return ShowMsgBox(display, text, title, timeoutMs, 36, charSet, buttons) == kMsgYes;
}

// True only for kMsgOk; there is no time-out.
bool AskMsgOkCancel(MsgBoxDisplay display, const std::string& text, const std::string& caption, int32_t charSet,
                    const std::string& buttonCaptions) {
  std::string buttons = buttonCaptions, title = caption;
  FillMsgDefaults(buttons, title, 2);
  return ShowMsgBox(display, text, title, 0, 33, charSet, buttons) == kMsgOk;
}

// Frees RICHED32 and clears the tried flag so that a later box loads it again; the face name is
// emptied as well.
void ReleaseMsgBox() {
  if (g_richLibrary) FreeLibrary(g_richLibrary);
  g_richLibrary = nullptr;
  g_richTried = false;
  g_settings.face.clear();
}
