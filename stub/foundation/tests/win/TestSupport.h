// Helpers of the Windows tests of the foundation: scratch folders, trace
// capture, and child runs of a copy of this test program.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/Trace.h"

namespace testsupport {

// Collects every trace chunk while it lives.
class TraceCapture : public TraceSink {
 public:
  TraceCapture() { InstallTraceDevice(&device_); }
  ~TraceCapture() { InstallTraceDevice(nullptr); }
  void Lock() override {}
  void Unlock() override {}
  void Deliver(const std::string& chunk) override { text += chunk; }
  std::string text;

 private:
  TraceDevice device_{*this};
};

inline std::string EnvValue(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return (n > 0 && n < sizeof value) ? std::string(value, n) : "";
}

// A fresh empty folder under the temporary directory (no trailing backslash).
inline std::string ScratchDir(const std::string& tag) {
  static unsigned counter = 0;
  char temp[MAX_PATH + 1];
  GetTempPathA(sizeof temp, temp);
  std::string dir;
  do {
    dir = std::string(temp) + "brelok-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++counter);
  } while (!CreateDirectoryA(dir.c_str(), nullptr));
  return dir;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                              written == bytes.size());
  CloseHandle(file);
  return ok;
}

inline std::string ReadBytes(const std::string& path) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  std::vector<char> buffer(1 << 20);
  DWORD got = 0;
  while (ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) text.append(buffer.data(), got);
  CloseHandle(file);
  return text;
}

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::string OwnPath() {
  char path[MAX_PATH + 1] = {0};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Child runs: a copy of this program started with a test filter and
// BRELOK_CHILD=1 (plus extra variables); tests named Child* only do their
// work in such a run. The result is the child's exit code (0: its tests
// passed), or ~0 when it did not start or end in time.
inline bool IsChildRun() { return EnvValue("BRELOK_CHILD") == "1"; }

inline DWORD RunChild(const std::string& exe, const std::string& filter,
                      const std::vector<std::pair<std::string, std::string>>& env, DWORD timeoutMs = 60000) {
  std::vector<std::pair<std::string, std::string>> all = env;
  all.emplace_back("BRELOK_CHILD", "1");
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : all) {
    saved.emplace_back(name, EnvValue(name.c_str()));
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  std::string command = "\"" + exe + "\" --gtest_filter=" + filter;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  BOOL started = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& [name, value] : saved) SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  if (!started) return ~DWORD(0);
  DWORD code = ~DWORD(0);
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace testsupport
