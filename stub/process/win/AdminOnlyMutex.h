#pragma once

// A named mutex that only an administrator or SYSTEM can have made. The
// elevated agent holds one while it runs; a window of the agent's class
// proves nothing, since any process can make one.
//
// The mutex lives in a private namespace whose boundary holds the
// Administrators group and whose access list admits only Administrators and
// SYSTEM: a process that is no administrator can neither make the namespace
// nor open it, so it cannot take the mutex's name first. Where the system has
// no private namespaces (Windows XP; Wine) the mutex gets a global name
// instead, which a user can take first; Place() says which one was used.
// Either way the mutex itself is owned by Administrators (or SYSTEM), with a
// protected access list that gives every right to those two and to everyone
// else no more than reading its owner and waiting on it.

#include <windows.h>

#include <memory>
#include <string>

enum class MutexClaim {
  Claimed,        // made now, held by this process
  Joined,         // an administrator's mutex of the name existed (a predecessor
                  // still ending): held too, so it outlives the predecessor
  HeldByOther,    // someone else made the name first: not ours, not trusted
  Failed,         // the system refused; lastError says why
};

enum class MutexPlace {
  PrivateNamespace,  // the administrators' private namespace
  GlobalName,        // no private namespaces on this system: a global name
};

// The system's private-namespace calls (kernel32, Windows Vista and later).
struct PrivateNamespaceCalls {
  HANDLE(WINAPI* createBoundary)(LPCWSTR name, ULONG flags);
  BOOL(WINAPI* addSidToBoundary)(HANDLE* boundary, PSID sid);
  VOID(WINAPI* deleteBoundary)(HANDLE boundary);
  HANDLE(WINAPI* createNamespace)(LPSECURITY_ATTRIBUTES attributes, LPVOID boundary, LPCWSTR prefix);
  HANDLE(WINAPI* openNamespace)(LPVOID boundary, LPCWSTR prefix);
  BOOLEAN(WINAPI* closeNamespace)(HANDLE space, ULONG flags);
};

// The system's calls, or nullptr where it lacks any of them.
const PrivateNamespaceCalls* SystemPrivateNamespaceCalls();

// The administrators' private namespace, made or opened; closed with the object.
class AdminNamespace {
 public:
  explicit AdminNamespace(const PrivateNamespaceCalls& calls) : calls_(calls) {}
  AdminNamespace(const AdminNamespace&) = delete;
  AdminNamespace& operator=(const AdminNamespace&) = delete;
  ~AdminNamespace();
  // Makes it, or opens it where another administrator's process made it.
  [[nodiscard]] bool MakeOrOpen();
  // Opens it; fails while no administrator's process holds it.
  [[nodiscard]] bool Open();
  // The name of an object in it.
  static std::string ObjectName(const std::string& name);
  unsigned long LastError() const { return lastError_; }

 private:
  HANDLE Boundary();
  const PrivateNamespaceCalls& calls_;
  HANDLE space_ = nullptr;
  unsigned long lastError_ = 0;
};

class AdminOnlyMutex {
 public:
  explicit AdminOnlyMutex(const PrivateNamespaceCalls* calls = SystemPrivateNamespaceCalls());
  AdminOnlyMutex(const AdminOnlyMutex&) = delete;
  AdminOnlyMutex& operator=(const AdminOnlyMutex&) = delete;
  ~AdminOnlyMutex();
  [[nodiscard]] MutexClaim Claim(const std::string& name);
  MutexPlace Place() const { return space_ ? MutexPlace::PrivateNamespace : MutexPlace::GlobalName; }
  unsigned long LastError() const { return lastError_; }

 private:
  HANDLE handle_ = nullptr;
  std::unique_ptr<AdminNamespace> space_;  // none: the global name
  unsigned long lastError_ = 0;
};

// Whether a mutex of the name exists where AdminOnlyMutex makes it and only an
// administrator or SYSTEM can have made it (owner and access list as
// AdminOnlyMutex makes them).
[[nodiscard]] bool TrustedAdminMutexExists(const std::string& name,
                                           const PrivateNamespaceCalls* calls = SystemPrivateNamespaceCalls());
// Whether the mutex behind handle is owned by Administrators or SYSTEM and
// grants nobody else more than reading it and waiting on it.
[[nodiscard]] bool MutexIsAdminOnly(HANDLE mutex);
const char* MutexClaimText(MutexClaim claim);
const char* MutexPlaceText(MutexPlace place);
