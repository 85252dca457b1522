/*
 * Reads and writes INI values through the system's private-profile calls, with integers passed as
 * their decimal text. Every string read holds one process-wide critical section, made on first use
 * and never freed, and StartIniReads makes it early; writes take no lock and are checked only by
 * IniWriteAllowed.
 */
#include "foundation/win/IniWin.h"

#include <windows.h>

#include <vector>

#include "foundation/Text.h"
#include "foundation/Trace.h"

namespace {

class IniLock {
 public:
  IniLock() { InitializeCriticalSection(&section_); }
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Never destroyed; made on first use. The program's first use is StartUp's,
// while one thread runs, so two threads never make it at once.
IniLock& TheIniLock() {
  // The pointer is never deleted, so the section stays usable through static destruction at exit.
  static IniLock* lock = new IniLock();
  return *lock;
}

}  // namespace

void StartIniReads() { TheIniLock(); }

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& fallback) {
  IniLock& lock = TheIniLock();
  lock.Enter();
  std::string result = fallback;
  if (IniReadAllowed(file, section, key)) {
    std::vector<char> buffer(kIniReadBufferSize);
    // Text that IniTextPassable refuses is not given to the system; a missing key then reads 0
    // characters and the fallback stands.
    const char* passedDefault = IniTextPassable(fallback) ? fallback.c_str() : "";
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), passedDefault, buffer.data(),
                                             DWORD(buffer.size()), file.c_str());
    // n leaves out the terminator and is clamped to size - 1 when the value is cut to the buffer.
    // n = 0, as for a key stored empty, keeps the fallback.
    if (n > 0) result.assign(buffer.data(), n < buffer.size() ? n : buffer.size() - 1);
    if (n > kIniSizeLimit) WriteTrace(IniSizeErrorLine(n));
  }
  lock.Leave();
  return result;
}

int64_t ReadIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t fallback) {
  // The fallback goes in as text, so a missing key reads back as IntToStr(fallback) and converts
  // to it again.
  return StrToInt64Def(ReadIniString(file, section, key, IntToStr(fallback)), fallback);
}

bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (!IniWriteAllowed(file, section, key, value)) return false;
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != FALSE;
}

bool WriteIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t value) {
  return WriteIniString(file, section, key, IntToStr(value));
}
