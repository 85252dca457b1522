/*
 * Starts a program, document or address for the desktop user without passing on an elevated token.
 * A process that is not elevated calls ShellExecuteA directly. An elevated one initialises COM,
 * reaches the desktop view's Shell object through the FindDesktopShell callback, and calls that
 * object's ShellExecute so that the shell's own process starts the target. Every outcome is a
 * DesktopStart recording the way, the step reached and the error, which DesktopStartText turns
 * into log text. Held, Text and ComOnThread release their interface pointers, strings and
 * apartment when they leave scope.
 */
#include "process/win/DesktopLaunch.h"

#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>

#include "foundation/Text.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"

namespace {

using CoInitializeExFn = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using SysAllocStringLenFn = BSTR(WINAPI*)(const OLECHAR*, UINT);
using SysFreeStringFn = void(WINAPI*)(BSTR);

// A COM interface pointer released when it goes.
template <typename T>
struct Held {
  // Out gives the address of p so a call can write a new interface pointer into it. Each Held here
  // is still empty when Out is used.
  T* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

// A string of the calls' text type, freed when it goes.
struct Text {
  BSTR value = nullptr;
  // Converts from the ANSI code page in two passes. The first call measures the wide length,
  // SysAllocStringLen with a null source reserves that many characters, and the second call fills
  // them. If oleaut32 lacks the allocator, value stays null.
  explicit Text(const std::string& text) {
    static const auto alloc = SystemProc<SysAllocStringLenFn>("oleaut32.dll", "SysAllocStringLen");
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    // Room for length characters and the end mark, filled here.
    if (alloc) value = alloc(nullptr, UINT(length));
    if (value) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), value, length);
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    static const auto free = SystemProc<SysFreeStringFn>("oleaut32.dll", "SysFreeString");
    if (value && free) free(value);
  }
};

// Empty text as no value, so that the shell chooses.
VARIANT TextVariant(const Text& text) {
  VARIANT v = {};
  if (text.value && *text.value) {
    v.vt = VT_BSTR;
    v.bstrVal = text.value;
  }
  return v;
}

// COM on this thread for the object's life, where it was not on already.
class ComOnThread {
 public:
  // A missing CoInitializeEx becomes E_NOTIMPL, which Usable rejects.
  ComOnThread() {
    const auto init = SystemProc<CoInitializeExFn>("ole32.dll", "CoInitializeEx");
    result_ = init ? init(nullptr, COINIT_APARTMENTTHREADED) : E_NOTIMPL;
  }
  ComOnThread(const ComOnThread&) = delete;
  ComOnThread& operator=(const ComOnThread&) = delete;
  // Only a successful init, S_OK or S_FALSE, is balanced with CoUninitialize. RPC_E_CHANGED_MODE
  // added no reference, so it is not balanced.
  ~ComOnThread() {
    static const auto uninit = SystemProc<CoUninitializeFn>("ole32.dll", "CoUninitialize");
    if (SUCCEEDED(result_) && uninit) uninit();
  }
  // A thread already in another apartment can make the calls too.
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

// Builds the result for every path that starts nothing, keeping the way, the step name and its
// error code.
DesktopStart NotStarted(DesktopStartWay way, const char* step, long error) {
  DesktopStart start;
  start.way = way;
  start.step = step;
  start.error = error;
  return start;
}

}  // namespace

// The documented way from an elevated program to the desktop user's shell:
// the shell windows' desktop entry, its browser, the view of the desktop
// folder, and that view's Shell object, whose ShellExecute Explorer runs.
long FindDesktopShellOfSession(IShellDispatch2** shell, const char** step) {
  // *step is set before each stage, so a failure returns naming the stage it stopped in.
  const auto create = SystemProc<CoCreateInstanceFn>("ole32.dll", "CoCreateInstance");
  *step = "shell windows";
  Held<IShellWindows> windows;
  HRESULT hr = create ? create(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.Out())
                      : E_NOTIMPL;
  if (FAILED(hr)) return hr;
  *step = "desktop window";
  VARIANT location = {};
  VARIANT root = {};
  long window = 0;
  Held<IDispatch> desktop;
  // location and root stay empty because SWC_DESKTOP selects the desktop window by its class, not
  // by a place.
  hr = windows.p->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop.p);
  // FindWindowSW gives S_FALSE when no window matched. S_FALSE, and S_OK without an object, are
  // mapped to failing codes so the caller's FAILED test catches them. For example, S_FALSE becomes
  // E_FAIL.
  if (hr != S_OK || !desktop.p) return hr == S_OK ? E_NOINTERFACE : hr == S_FALSE ? E_FAIL : hr;
  *step = "desktop browser";
  Held<IServiceProvider> services;
  Held<IShellBrowser> browser;
  hr = desktop.p->QueryInterface(IID_IServiceProvider, services.Out());
  // The desktop object exposes its browser only as a service, reached through IServiceProvider
  // with SID_STopLevelBrowser.
  if (SUCCEEDED(hr)) hr = services.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.Out());
  if (FAILED(hr)) return hr;
  *step = "desktop view";
  Held<IShellView> view;
  Held<IDispatch> background;
  Held<IShellFolderViewDual> folderView;
  hr = browser.p->QueryActiveShellView(&view.p);
  // SVGIO_BACKGROUND asks for the view's own dispatch object rather than for a selected item.
  if (SUCCEEDED(hr)) hr = view.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.Out());
  if (SUCCEEDED(hr)) hr = background.p->QueryInterface(IID_IShellFolderViewDual, folderView.Out());
  if (FAILED(hr)) return hr;
  *step = "shell object";
  Held<IDispatch> application;
  hr = folderView.p->get_Application(&application.p);
  // QueryInterface writes straight into the caller's pointer, which then holds the reference the
  // caller releases. The objects obtained along the way are released by their Held on return.
  if (SUCCEEDED(hr)) hr = application.p->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(shell));
  return hr;
}

DesktopStart StartForDesktopUser(const std::string& target, const std::string& parameters, const std::string& folder,
                                 int show, FindDesktopShell findShell) {
  // An empty parameters string or folder is passed as null, so the shell picks its defaults.
  if (!IsElevated()) {
    // Our own token is already the user's.
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteA(
        nullptr, nullptr, target.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
        folder.empty() ? nullptr : folder.c_str(), show));
    // ShellExecuteA signals failure with a value of 32 or below, which is kept as the error code.
    if (result <= 32) return NotStarted(DesktopStartWay::Refused, "shell open", long(result));
    DesktopStart start;
    start.way = DesktopStartWay::OwnToken;
    return start;
  }
  ComOnThread com;
  // A thread already in a multithreaded apartment still counts as usable.
  if (!com.Usable()) return NotStarted(DesktopStartWay::NoShell, "COM", com.Result());
  Held<IShellDispatch2> shell;
  const char* step = "";
  HRESULT hr = findShell(&shell.p, &step);
  // A success that brings no object is recorded as E_NOINTERFACE, so the stored error is never a
  // success code.
  if (FAILED(hr) || !shell.p) return NotStarted(DesktopStartWay::NoShell, step, FAILED(hr) ? hr : E_NOINTERFACE);
  const Text file(target), arguments(parameters), directory(folder);
  VARIANT showState = {};
  showState.vt = VT_I4;
  showState.lVal = show;
  // An empty verb VARIANT leaves the choice of verb to the shell.
  const VARIANT defaultVerb = {};
  hr = shell.p->ShellExecute(file.value, TextVariant(arguments), TextVariant(directory), defaultVerb, showState);
  if (FAILED(hr)) return NotStarted(DesktopStartWay::Refused, "shell start", hr);
  DesktopStart start;
  start.way = DesktopStartWay::ThroughShell;
  return start;
}

std::string DesktopStartText(const DesktopStart& start) {
  // Built every time, but only the two not-started ways append it: the step and the error's bits
  // in hex.
  const std::string where = std::string(" (") + start.step + ", " + HexDigits(uint32_t(start.error), 8, HexLetters::Lower) + ")";
  switch (start.way) {
    case DesktopStartWay::ThroughShell: return "started through the desktop shell";
    case DesktopStartWay::OwnToken: return "started with this program's own token (not elevated)";
    case DesktopStartWay::NoShell:
      return "not started: no desktop shell to start it unelevated, and nothing is started elevated" + where;
    case DesktopStartWay::Refused: return "not started: the shell could not start it" + where;
  }
  return "?";
}
