#pragma once

// A named mutex that only an administrator or SYSTEM can have made: owned by
// Administrators (or SYSTEM), with a protected access list that gives every
// right to those two and to everyone else no more than reading its owner and
// waiting on it. The elevated agent holds one while it runs; a window of the
// agent's class proves nothing, since any process can make one.

#include <windows.h>

#include <string>

enum class MutexClaim {
  Claimed,        // made now, held by this process
  Joined,         // an administrator's mutex of the name existed (a predecessor
                  // still ending): held too, so it outlives the predecessor
  HeldByOther,    // someone else made the name first: not ours, not trusted
  Failed,         // the system refused; lastError says why
};

class AdminOnlyMutex {
 public:
  AdminOnlyMutex() = default;
  AdminOnlyMutex(const AdminOnlyMutex&) = delete;
  AdminOnlyMutex& operator=(const AdminOnlyMutex&) = delete;
  ~AdminOnlyMutex();
  [[nodiscard]] MutexClaim Claim(const std::string& name);
  unsigned long LastError() const { return lastError_; }

 private:
  HANDLE handle_ = nullptr;
  unsigned long lastError_ = 0;
};

// Whether a mutex of the name exists and only an administrator or SYSTEM can
// have made it (owner and access list as AdminOnlyMutex makes them).
[[nodiscard]] bool TrustedAdminMutexExists(const std::string& name);
// Whether the mutex behind handle is owned by Administrators or SYSTEM and
// grants nobody else more than reading it and waiting on it.
[[nodiscard]] bool MutexIsAdminOnly(HANDLE mutex);
const char* MutexClaimText(MutexClaim claim);
