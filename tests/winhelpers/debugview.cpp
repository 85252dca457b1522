// A debug viewer as a real one works: a top-level window of the viewer class
// receives the registered trace message and reads each chunk back from the
// global atom. Every chunk is appended, byte for byte, to OUTFILE, and as
// one line "<length> <hex bytes>" to OUTFILE.chunks, so that a test can tell
// its own chunks from those of other programs tracing at the same time.
// Usage: debugview.exe OUTFILE
// The window exists once OUTFILE.ready exists; it closes when OUTFILE.stop
// appears (checked every 50 ms).
#include <windows.h>

#include <string>

#include "foundation/Trace.h"

namespace {

std::string g_out;
UINT g_traceMessage = 0;

void AppendTo(const std::string& path, const char* text, DWORD size) {
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, size, &written, nullptr);
  CloseHandle(file);
}

void AppendChunk(const char* text, DWORD size) {
  AppendTo(g_out, text, size);
  static const char kHex[] = "0123456789abcdef";
  std::string record = std::to_string(size) + " ";
  for (DWORD i = 0; i < size; ++i) {
    record += kHex[(unsigned char)text[i] >> 4];
    record += kHex[(unsigned char)text[i] & 15];
  }
  record += "\n";
  AppendTo(g_out + ".chunks", record.data(), DWORD(record.size()));
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_traceMessage && g_traceMessage != 0) {
    char chunk[256];
    UINT n = GlobalGetAtomNameA(ATOM(lParam), chunk, sizeof chunk);
    if (wParam == kTraceViewerWParam && n > 0) AppendChunk(chunk, n);
    return 0;
  }
  if (message == WM_TIMER && FileExists(g_out + ".stop")) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  g_out = argv[1];
  g_traceMessage = RegisterWindowMessageA(kTraceViewerMessageName);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = ViewerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kTraceViewerClass;
  if (!RegisterClassA(&wc)) return 1;
  HWND window = CreateWindowA(kTraceViewerClass, "trace viewer", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (!window) return 1;
  SetTimer(window, 1, 50, nullptr);
  HANDLE ready = CreateFileA((g_out + ".ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(ready);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
