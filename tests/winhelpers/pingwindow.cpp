// Waits for a top-level window of a class, then asks it a message with
// SendMessageTimeout every 5 ms until it is gone: what a shell or another
// program does to see whether a window hangs.
//   pingwindow CLASS MESSAGE TIMEOUT_MS
// Output: "PINGS n" (answered in time), "TIMEOUTS n", "SLOWEST ms".
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pingwindow CLASS MESSAGE TIMEOUT_MS\n");
    return 1;
  }
  const UINT message = UINT(strtoul(argv[2], nullptr, 0));
  const UINT timeout = UINT(strtoul(argv[3], nullptr, 0));
  HWND window = nullptr;
  for (DWORD start = GetTickCount(); !window && GetTickCount() - start < 60000; Sleep(5)) {
    window = FindWindowA(argv[1], nullptr);
  }
  unsigned pings = 0, timeouts = 0;
  DWORD slowest = 0;
  while (window && IsWindow(window)) {
    DWORD_PTR answer = 0;
    const DWORD before = GetTickCount();
    if (SendMessageTimeoutA(window, message, 0, 0, SMTO_NORMAL, timeout, &answer)) {
      ++pings;
    } else if (IsWindow(window)) {
      ++timeouts;
    }
    const DWORD took = GetTickCount() - before;
    if (took > slowest) slowest = took;
    Sleep(5);
  }
  printf("PINGS %u\nTIMEOUTS %u\nSLOWEST %lu\n", pings, timeouts, slowest);
  return window ? 0 : 2;
}
