// Prints the expansion of the text in the environment variable EXPAND_TEXT
// (suffix "\", both phases on), so that a scenario can give the program its
// own command line (/OriginExe=...) and current directory.
#include <windows.h>

#include <cstdio>

#include "foundation/win/StartUp.h"
#include "paths/win/MacrosWin.h"

int main() {
  StartUp();  // as the program starts
  char text[4096];
  DWORD n = GetEnvironmentVariableA("EXPAND_TEXT", text, sizeof text);
  if (n == 0 || n >= sizeof text) return 1;
  printf("%s\n", ExpandMacros(text, "\\", DotSteps::Expand, FolderMacros::Expand).c_str());
  return 0;
}
