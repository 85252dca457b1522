// The floor for downloads through WinINet: one URL read in 256 KiB pieces
// with no pauses, no progress and no messages, written to a file (fetched
// with the client's flags: from the server, not into WinINet's cache).
//   wininetfloor URL TARGET
// Output: "BYTES n", "MS n" (from opening the URL to the last byte written).
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <vector>

namespace {

using OpenFn = HINTERNET(WINAPI*)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
using OpenUrlFn = HINTERNET(WINAPI*)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
using ReadFn = BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD);
using CloseFn = BOOL(WINAPI*)(HINTERNET);

template <typename Fn>
Fn Proc(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wininetfloor URL TARGET\n");
    return 1;
  }
  HMODULE library = LoadLibraryA("wininet.dll");
  if (!library) return 2;
  const auto open = Proc<OpenFn>(library, "InternetOpenA");
  const auto openUrl = Proc<OpenUrlFn>(library, "InternetOpenUrlA");
  const auto read = Proc<ReadFn>(library, "InternetReadFile");
  const auto close = Proc<CloseFn>(library, "InternetCloseHandle");
  if (!open || !openUrl || !read || !close) return 2;
  HANDLE file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const DWORD started = GetTickCount();
  HINTERNET internet = open("floor", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET request = internet ? openUrl(internet, argv[1], nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0) : nullptr;
  if (!request) return 4;
  std::vector<char> buffer(256 * 1024);
  unsigned long long total = 0;
  DWORD got = 0, written = 0;
  while (read(request, buffer.data(), DWORD(buffer.size()), &got) && got > 0) {
    if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) return 5;
    total += got;
  }
  CloseHandle(file);
  const DWORD elapsed = GetTickCount() - started;
  close(request);
  close(internet);
  printf("BYTES %llu\nMS %lu\n", total, static_cast<unsigned long>(elapsed));
  return 0;
}
