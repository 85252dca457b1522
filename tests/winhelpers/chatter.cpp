// Writes a given number of bytes to standard output and to standard error
// in one go each, then exits with a given code.
// Usage: chatter.exe OUT_BYTES ERR_BYTES EXIT_CODE [oem]
// Output is "0123456789" repeated; with "oem" it is the OEM (code page 437)
// byte 0x82, an e with acute accent.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void WriteAll(HANDLE handle, size_t count, bool oem) {
  std::vector<char> data(count);
  for (size_t i = 0; i < count; ++i) data[i] = oem ? char(0x82) : char('0' + i % 10);
  size_t done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(handle, data.data() + done, DWORD(count - done), &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 99;
  const bool oem = argc > 4 && strcmp(argv[4], "oem") == 0;
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), size_t(atol(argv[1])), oem);
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), size_t(atol(argv[2])), false);
  return atoi(argv[3]);
}
