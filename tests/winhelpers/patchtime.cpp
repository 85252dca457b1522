// The agent's apply-and-verify step on its own, for the delta benchmark:
// the rebuilt setup made from a base and a patch as the agent makes it
// (package/win/PatchApplyWin), then hashed through a held handle as the
// agent checks it (autoupdate/win/HeldFile).
//
// Usage: patchtime.exe BASE PATCH OUT SIZE SHA256
// Prints "ApplyTime: <ms> MS" and "Verified: yes|no"; exit code 0 when verified.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "autoupdate/win/HeldFile.h"
#include "package/win/PatchApplyWin.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: patchtime.exe BASE PATCH OUT SIZE SHA256\n");
    return 2;
  }
  const DWORD started = GetTickCount();
  const Result<void, PatchFault> rebuilt = RebuildFromPatch(argv[1], argv[2], argv[3], _atoi64(argv[4]));
  bool verified = false;
  if (rebuilt) {
    HeldFile file(argv[3]);
    Sha256Digest digest{};
    int64_t size = 0;
    verified = file.Hash(digest, size) && size == _atoi64(argv[4]) && SameDigest(argv[5], digest);
  }
  std::printf("ApplyTime: %lu MS\nVerified: %s\n", GetTickCount() - started, verified ? "yes" : "no");
  if (!rebuilt) std::printf("Refused: %s\n", PatchFaultText(rebuilt.Fault()));
  return verified ? 0 : 1;
}
