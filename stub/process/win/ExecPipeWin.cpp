/*
 * Runs a command line as a child process with its standard input, output and error on anonymous
 * pipes, and collects the output and error text. RunPiped makes three inheritable pipes, then
 * takes inheritance off the ends it keeps. It starts the child at idle priority and closes the
 * child's ends in this process. It then polls: it waits on the process for an interval and drains
 * both pipes, until the child has exited and neither pipe had data left. Drain reads at most one
 * buffer per call and converts it from the OEM code page.
 */
#include "process/win/ExecPipeWin.h"

#include <vector>

#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/ClockAndLocale.h"

namespace {

// Close nulls both handles, so calling it again closes nothing twice.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  void Close() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
    read = write = nullptr;
  }
};

// Reads what is waiting, never more: true when data is left in the pipe.
bool Drain(HANDLE pipe, std::string& text, std::vector<char>& buffer) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return false;
  DWORD read = 0;
  if (!ReadFile(pipe, buffer.data(), DWORD(kPipedReadSize), &read, nullptr)) return false;
  buffer[read] = '\0';
  // Converts in place, which works because OEM and ANSI single-byte text keeps its length.
  OemToCharA(buffer.data(), buffer.data());
  text.append(buffer.data());  // up to the first NUL
  return read < available;
}

}  // namespace

bool RunPiped(const std::string& command, const std::string& parameters, uint16_t showState, uint32_t& exitCode,
              std::string& output, std::string& errorText, int waitAfterMs) {
  output.clear();
  errorText.clear();
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe in, out, err;
  if (!CreatePipe(&in.read, &in.write, &inherit, 0) || !CreatePipe(&out.read, &out.write, &inherit, 0) ||
      !CreatePipe(&err.read, &err.write, &inherit, 0)) {
    in.Close();
    out.Close();
    err.Close();
    return false;
  }
  // Our ends stay ours: a child that inherits them would keep its own
  // pipes open.
  SetHandleInformation(in.write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out.read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err.read, HANDLE_FLAG_INHERIT, 0);

  const std::string commandLine = PipedCommandLine(command, parameters);
  // CreateProcessA may write into the command line, so it gets a writable copy that ends in NUL.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK | STARTF_USESTDHANDLES;
  si.wShowWindow = showState;
  si.hStdInput = in.read;
  si.hStdOutput = out.write;
  si.hStdError = err.write;
  PROCESS_INFORMATION pi = {};
  bool ok = false;
  // A command line longer than kPipedMaxCommandLine is reported as a start failure without calling
  // CreateProcessA.
  if (commandLine.size() > kPipedMaxCommandLine ||
      !CreateProcessA(nullptr, line.data(), &inherit, &inherit, TRUE, IDLE_PRIORITY_CLASS, nullptr, nullptr, &si,
                      &pi)) {
    exitCode = kPipedStartFailure;
    errorText = PipedStartError(commandLine, GetLastErrorText());
  } else {
    // The child has its copies; without closing ours the pipes would never
    // report their end.
    CloseHandle(in.read);
    in.read = nullptr;
    CloseHandle(out.write);
    out.write = nullptr;
    CloseHandle(err.write);
    err.write = nullptr;
    std::vector<char> buffer(kPipedReadSize + 1);
    int interval = kFirstPollInterval;
    DWORD code = STILL_ACTIVE;
    bool outLeft = false, errLeft = false;
    do {
      // NextPollInterval sets the interval from the previous one and from whether any output has
      // arrived yet.
      interval = NextPollInterval(interval, !output.empty());
      WaitForSingleObject(pi.hProcess, DWORD(interval));
      outLeft = Drain(out.read, output, buffer);
      errLeft = Drain(err.read, errorText, buffer);
      if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0xFFFFFFFF;
    } while (code == STILL_ACTIVE || outLeft || errLeft);
    // A last pause of waitAfterMs before each pipe is drained until empty.
    WaitWithMessages(0, waitAfterMs);
    while (Drain(out.read, output, buffer)) {
    }
    while (Drain(err.read, errorText, buffer)) {
    }
    exitCode = code;
    ok = code == 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Handles already closed and nulled above are skipped by Close.
  in.Close();
  out.Close();
  err.Close();
  return ok;
}
