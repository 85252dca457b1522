// Stands in for the browser in tests: registered as the shell's handler of
// a test URL scheme, it appends what it was asked to open to a file.
//
// Usage: urlrecorder.exe RECORD-PATH ARGUMENT...
// Appends "opened=<arguments joined by spaces>" and CR LF to RECORD-PATH.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string line = "opened=";
  for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
  FILE* f = fopen(argv[1], "ab");
  if (!f) return 3;
  fprintf(f, "%s\r\n", line.c_str());
  fclose(f);
  return 0;
}
