// Deletes the folder tree given as its only argument through the program's
// own DeleteTree (attributes cleared); exits 0 when it reported the tree
// gone, 1 when it refused or failed, 2 for a wrong call.
#include "foundation/win/FilesWin.h"
#include "foundation/win/StartUp.h"

int main(int argc, char** argv) {
  StartUp();  // as the program starts
  if (argc != 2) return 2;
  return DeleteTree(argv[1], Attributes::Clear) ? 0 : 1;
}
