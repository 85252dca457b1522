// Runs a command line and prints its full 32-bit exit code, which a Unix
// exit status (8 bits) cannot carry.
// Usage: winexec.exe TIMEOUT_MS, with the exact command line in the
// environment variable WINEXEC_COMMAND (argv would be re-quoted on the way).
// Prints "EXITCODE <n>" and exits 0; exits 2 when the command cannot start,
// 3 when it outlives the timeout (it is then terminated).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char command[32768];
  DWORD length = GetEnvironmentVariableA("WINEXEC_COMMAND", command, sizeof command);
  if (argc != 2 || length == 0 || length >= sizeof command) {
    fprintf(stderr, "usage: WINEXEC_COMMAND=... winexec.exe TIMEOUT_MS\n");
    return 1;
  }
  SetEnvironmentVariableA("WINEXEC_COMMAND", nullptr);
  const DWORD timeout = DWORD(strtoul(argv[1], nullptr, 10));
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "winexec: cannot start %s (error %lu)\n", command, GetLastError());
    return 2;
  }
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, timeout) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    fprintf(stderr, "winexec: %s still running after %lu ms\n", command, timeout);
    return 3;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  printf("EXITCODE %lu\n", code);
  return 0;
}
