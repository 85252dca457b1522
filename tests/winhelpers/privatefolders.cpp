// Makes COUNT private folders under FOLDER one after another through the
// program's own PrivateDirectory, each held PAUSE milliseconds and then
// removed, and writes one line per folder to OUT: "held NAME" when made and
// held, "held NAME swapped" when what it held at the end of the pause holds
// the file swapped.txt that the attacker (folderswap) puts in its own
// folders, "refused" when none could be made.
// Usage: privatefolders FOLDER PREFIX COUNT PAUSE OUT
#include <windows.h>

#include <string>

#include "foundation/Files.h"
#include "foundation/win/PrivateDirectory.h"
#include "foundation/win/StartUp.h"
#include "foundation/win/SystemEnvironment.h"

int main(int argc, char** argv) {
  StartUp();  // as the program starts
  if (argc != 6) return 2;
  const int count = atoi(argv[3]);
  const DWORD pause = DWORD(atol(argv[4]));
  std::string log;
  for (int i = 0; i < count; ++i) {
    PrivateDirectory folder;
    if (folder.Create(argv[1], argv[2], AccessOfThisRun())) {
      Sleep(pause);
      const bool swapped = GetFileAttributesA((folder.Path() + "\\swapped.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
      log += "held " + FileNamePart(folder.Path()) + (swapped ? " swapped" : "") + "\r\n";
      folder.Remove();
    } else {
      log += "refused\r\n";
    }
  }
  HANDLE file = CreateFileA(argv[5], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, log.data(), DWORD(log.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
