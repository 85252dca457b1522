#include "process/win/AdminOnlyMutex.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// Owner Administrators; protected list: all rights to Administrators and
// SYSTEM, reading the owner and waiting to everyone.
const char kAdminOnlySddl[] = "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00120000;;;WD)";
const DWORD kOthersMayHave = READ_CONTROL | SYNCHRONIZE;

bool IsAdministratorsOrSystem(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

}  // namespace

AdminOnlyMutex::~AdminOnlyMutex() {
  if (handle_) CloseHandle(handle_);
}

MutexClaim AdminOnlyMutex::Claim(const std::string& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdminOnlySddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    lastError_ = GetLastError();
    return MutexClaim::Failed;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexA(&attributes, FALSE, name.c_str());
  lastError_ = GetLastError();
  LocalFree(descriptor);
  if (!mutex) return lastError_ == ERROR_ACCESS_DENIED ? MutexClaim::HeldByOther : MutexClaim::Failed;
  const bool existed = lastError_ == ERROR_ALREADY_EXISTS;
  if (existed && !MutexIsAdminOnly(mutex)) {
    CloseHandle(mutex);
    return MutexClaim::HeldByOther;
  }
  handle_ = mutex;
  return existed ? MutexClaim::Joined : MutexClaim::Claimed;
}

bool MutexIsAdminOnly(HANDLE mutex) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // No list at all lets everyone do anything; an unprotected one takes on
  // what a parent grants.
  bool trusted = IsAdministratorsOrSystem(owner) && dacl &&
                 GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
  for (DWORD i = 0; trusted && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      trusted = false;
      break;
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // denials only take rights away
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!IsAdministratorsOrSystem(PSID(&allowed->SidStart)) && (allowed->Mask & ~kOthersMayHave) != 0) trusted = false;
  }
  LocalFree(descriptor);
  return trusted;
}

bool TrustedAdminMutexExists(const std::string& name) {
  HANDLE mutex = OpenMutexA(READ_CONTROL | SYNCHRONIZE, FALSE, name.c_str());
  if (!mutex) return false;
  const bool trusted = MutexIsAdminOnly(mutex);
  CloseHandle(mutex);
  return trusted;
}

const char* MutexClaimText(MutexClaim claim) {
  switch (claim) {
    case MutexClaim::Claimed: return "claimed";
    case MutexClaim::Joined: return "joined";
    case MutexClaim::HeldByOther: return "made first by a process that is no administrator";
    case MutexClaim::Failed: return "refused by the system";
  }
  return "?";
}
