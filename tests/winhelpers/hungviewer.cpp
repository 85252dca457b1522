// A trace viewer that never answers: makes a window of the viewer's class,
// writes "<argv[1]>.ready", then sleeps for argv[2] milliseconds without
// reading a message.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "foundation/Trace.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kTraceViewerClass;
  if (!RegisterClassA(&wc)) return 1;
  if (!CreateWindowA(kTraceViewerClass, "hung", 0, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr)) return 1;
  const std::string ready = std::string(argv[1]) + ".ready";
  HANDLE file = CreateFileA(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(file);
  Sleep(DWORD(strtoul(argv[2], nullptr, 10)));
  return 0;
}
