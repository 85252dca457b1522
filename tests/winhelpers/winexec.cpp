// Runs a command line and prints its full 32-bit exit code, which a Unix
// exit status (8 bits) cannot carry.
// Usage: winexec.exe TIMEOUT_MS, with the exact command line in the
// environment variable WINEXEC_COMMAND (argv would be re-quoted on the way).
// Prints "EXITCODE <n>" and exits 0; exits 2 when the command cannot start,
// 3 when it outlives the timeout (it is then terminated). Also prints
// "STARTING_US <n>" and "ENDED_US <n>": the performance counter in
// microseconds just before the start and once the wait on the process handle
// returned (the floor of the start-up latency benchmark).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

long long ClockUs() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return (long long)(double(counter.QuadPart) * 1e6 / double(frequency.QuadPart));
}

}  // namespace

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
  const long long starting = ClockUs();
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
  const long long ended = ClockUs();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  printf("STARTING_US %lld\nENDED_US %lld\nEXITCODE %lu\n", starting, ended, code);
  return 0;
}
