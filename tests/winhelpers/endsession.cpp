// Tells a top-level window that the session ends, as the system does at
// log-off or shut-down: WM_QUERYENDSESSION, then WM_ENDSESSION with the
// answer (TRUE when the window agreed).
//   endsession CLASS
// Output: "QUERY <answer>" and "END sent" (or "NO WINDOW").
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: endsession CLASS\n");
    return 1;
  }
  HWND window = nullptr;
  for (DWORD start = GetTickCount(); !window && GetTickCount() - start < 60000; Sleep(20)) {
    window = FindWindowA(argv[1], nullptr);
  }
  if (!window) {
    printf("NO WINDOW\n");
    return 2;
  }
  DWORD_PTR agreed = 0;
  if (!SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &agreed)) {
    printf("QUERY timeout\n");
    return 3;
  }
  printf("QUERY %d\n", int(agreed));
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &ignored);
  printf("END sent\n");
  fflush(stdout);
  return 0;
}
