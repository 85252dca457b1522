// A window of a given class from a program that is not the one the class
// names: what any user can make to pass for another program's window; with
// MUTEX also a mutex of that name, made with the maker's default security.
//   squatter CLASS LIFE_MS [MUTEX]
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 1;
  if (argc == 4 && !CreateMutexA(nullptr, FALSE, argv[3])) return 4;
  WNDCLASSA cls = {};
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = argv[1];
  if (!RegisterClassA(&cls)) return 2;
  if (!CreateWindowExA(0, argv[1], "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, cls.hInstance, nullptr)) return 3;
  const DWORD life = DWORD(strtoul(argv[2], nullptr, 10));
  MSG msg;
  for (DWORD start = GetTickCount(); GetTickCount() - start < life;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(20);
  }
  return 0;
}
