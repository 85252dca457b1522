#include "process/win/AdminOnlyMutex.h"

#include <aclapi.h>
#include <sddl.h>

#include "foundation/win/SystemLibrary.h"

namespace {

// Owner Administrators; protected list: all rights to Administrators and
// SYSTEM, reading the owner and waiting to everyone.
const char kAdminOnlySddl[] = "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x00120000;;;WD)";
// These are the only rights an allow entry for any SID other than Administrators or SYSTEM may
// carry. Any other bit in such an entry makes MutexIsAdminOnly reject the mutex.
const DWORD kOthersMayHave = READ_CONTROL | SYNCHRONIZE;
// The namespace: nobody but Administrators and SYSTEM may open it.
const char kNamespaceSddl[] = "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// MakeOrOpen and Open both build a boundary from this name and the Administrators SID.
// openNamespace finds the namespace only when the boundary and the prefix match those used to
// create it.
const wchar_t kBoundaryName[] = L"Brelok.Administrators";
// ObjectName puts this prefix before each object name. For example, name "X" becomes "Brelok\\X".
const wchar_t kNamespacePrefix[] = L"Brelok";
// Used instead of the namespace when no namespace calls are available, giving "Global\\<name>".
const char kGlobalPrefix[] = "Global\\";
// Rounds of making and opening: a namespace whose last holder closes it
// between the two calls is made again.
const int kNamespaceRounds = 4;

// A null SID gives false, so an owner that is missing is never accepted.
bool IsAdministratorsOrSystem(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// SystemPrivateNamespaceCalls treats a null pointer from this lookup as a missing call.
template <typename Fn>
Fn Kernel32(const char* entry) {
  return SystemProc<Fn>("kernel32.dll", entry);
}

// The struct starts zeroed, so any call the lookup does not find stays null for the completeness
// test.
PrivateNamespaceCalls LookUpSystemCalls() {
  PrivateNamespaceCalls calls = {};
  calls.createBoundary = Kernel32<decltype(calls.createBoundary)>("CreateBoundaryDescriptorW");
  calls.addSidToBoundary = Kernel32<decltype(calls.addSidToBoundary)>("AddSIDToBoundaryDescriptor");
  calls.deleteBoundary = Kernel32<decltype(calls.deleteBoundary)>("DeleteBoundaryDescriptor");
  calls.createNamespace = Kernel32<decltype(calls.createNamespace)>("CreatePrivateNamespaceW");
  calls.openNamespace = Kernel32<decltype(calls.openNamespace)>("OpenPrivateNamespaceW");
  calls.closeNamespace = Kernel32<decltype(calls.closeNamespace)>("ClosePrivateNamespace");
  return calls;
}

}  // namespace

// The lookup runs once per process because it sits in a function-local static, but completeness is
// tested on every call. All six calls must be present, or the caller gets nullptr and
// AdminOnlyMutex's default argument falls back to the global name.
const PrivateNamespaceCalls* SystemPrivateNamespaceCalls() {
  static const PrivateNamespaceCalls calls = LookUpSystemCalls();
  // Wine exports a boundary maker that always fails and none of the rest.
  const bool complete = calls.createBoundary && calls.addSidToBoundary && calls.deleteBoundary &&
                        calls.createNamespace && calls.openNamespace && calls.closeNamespace;
  return complete ? &calls : nullptr;
}

AdminNamespace::~AdminNamespace() {
  // Not destroyed: a successor or a launcher may hold it too.
  if (space_) calls_.closeNamespace(space_, 0);
}

// Builds a fresh boundary descriptor named kBoundaryName that holds the Administrators SID, and
// the caller must delete it. On either failure, lastError_ keeps the system error and any
// descriptor already made is deleted before nullptr is returned.
HANDLE AdminNamespace::Boundary() {
  HANDLE boundary = calls_.createBoundary(kBoundaryName, 0);
  if (!boundary) {
    lastError_ = GetLastError();
    return nullptr;
  }
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) ||
      !calls_.addSidToBoundary(&boundary, sid)) {
    lastError_ = GetLastError();
    calls_.deleteBoundary(boundary);
    return nullptr;
  }
  return boundary;
}

// Calling this again while space_ is held returns true at once and builds nothing.
bool AdminNamespace::MakeOrOpen() {
  if (space_) return true;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kNamespaceSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    lastError_ = GetLastError();
    return false;
  }
  // If Boundary fails it returns null, so the loop is skipped and lastError_ keeps Boundary's
  // error. The security descriptor is still freed below.
  HANDLE boundary = Boundary();
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // The loop first tries to create the namespace. ERROR_ALREADY_EXISTS means another holder has
  // it, so the loop opens it instead. If that open fails because the last holder closed it in
  // between, the loop creates again, up to kNamespaceRounds times. Any other create error ends the
  // loop.
  for (int round = 0; boundary && !space_ && round < kNamespaceRounds; ++round) {
    space_ = calls_.createNamespace(&attributes, boundary, kNamespacePrefix);
    if (space_) break;
    lastError_ = GetLastError();
    if (lastError_ != ERROR_ALREADY_EXISTS) break;
    space_ = calls_.openNamespace(boundary, kNamespacePrefix);
    if (!space_) lastError_ = GetLastError();
  }
  // The boundary and the descriptor are needed only for the calls above; space_ stays open on its
  // own.
  if (boundary) calls_.deleteBoundary(boundary);
  LocalFree(descriptor);
  return space_ != nullptr;
}

// Unlike MakeOrOpen, this never creates the namespace, so it fails while no process holds it open.
// TrustedAdminMutexExists relies on this so that checking never makes a namespace.
bool AdminNamespace::Open() {
  if (space_) return true;
  HANDLE boundary = Boundary();
  if (!boundary) return false;
  space_ = calls_.openNamespace(boundary, kNamespacePrefix);
  if (!space_) lastError_ = GetLastError();
  calls_.deleteBoundary(boundary);
  return space_ != nullptr;
}

// Narrows the prefix by copying each wchar_t into a char, which is correct only because the prefix
// is plain ASCII.
std::string AdminNamespace::ObjectName(const std::string& name) {
  const std::string prefix(kNamespacePrefix, kNamespacePrefix + wcslen(kNamespacePrefix));  // plain ASCII
  return prefix + "\\" + name;
}

// A null table leaves space_ empty, so Claim uses the global name and Place reports GlobalName.
AdminOnlyMutex::AdminOnlyMutex(const PrivateNamespaceCalls* calls) {
  if (calls) space_.reset(new AdminNamespace(*calls));
}

AdminOnlyMutex::~AdminOnlyMutex() {
  if (handle_) CloseHandle(handle_);
}

// The namespace is made or opened first, so the name is built only inside a namespace this process
// holds. CreateMutexA with bInitialOwner FALSE either creates the mutex or opens the existing one,
// and its last error tells which.
MutexClaim AdminOnlyMutex::Claim(const std::string& name) {
  if (space_ && !space_->MakeOrOpen()) {
    lastError_ = space_->LastError();
    return MutexClaim::Failed;
  }
  const std::string fullName = space_ ? AdminNamespace::ObjectName(name) : kGlobalPrefix + name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdminOnlySddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    lastError_ = GetLastError();
    return MutexClaim::Failed;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE mutex = CreateMutexA(&attributes, FALSE, fullName.c_str());
  // The error is read straight after CreateMutexA, before LocalFree can overwrite it.
  lastError_ = GetLastError();
  LocalFree(descriptor);
  // Access denied means an object of this name exists whose list refuses this process. That counts
  // as someone else's mutex, not as a system failure.
  if (!mutex) return lastError_ == ERROR_ACCESS_DENIED ? MutexClaim::HeldByOther : MutexClaim::Failed;
  // On an existing name, CreateMutexA still succeeds and reports ERROR_ALREADY_EXISTS. The object
  // keeps its own security, not the attributes passed here, so it must be checked.
  const bool existed = lastError_ == ERROR_ALREADY_EXISTS;
  // Checked in the namespace too: were a process outside the boundary ever
  // let in, what it made still would not count.
  if (existed && !MutexIsAdminOnly(mutex)) {
    CloseHandle(mutex);
    return MutexClaim::HeldByOther;
  }
  // The handle stays open for this object's life, which keeps the mutex, and so the claim, alive.
  handle_ = mutex;
  return existed ? MutexClaim::Joined : MutexClaim::Claimed;
}

// Accepts only when all of these hold: the owner is Administrators or SYSTEM, a DACL is present
// and protected, and every allow entry for another SID carries nothing beyond READ_CONTROL and
// SYNCHRONIZE. For example, an Everyone entry of SYNCHRONIZE passes, but one that adds
// MUTEX_MODIFY_STATE fails.
bool MutexIsAdminOnly(HANDLE mutex) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Any failure to read the security info counts as untrusted. owner and dacl point into
  // descriptor, so descriptor is freed only after the loop.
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
    // SidStart is the first field of the SID stored inside the entry, so its address is the SID.
    if (!IsAdministratorsOrSystem(PSID(&allowed->SidStart)) && (allowed->Mask & ~kOthersMayHave) != 0) trusted = false;
  }
  LocalFree(descriptor);
  return trusted;
}

// With namespace calls present and no namespace open, no administrator's mutex can exist there, so
// this returns false without making anything. OpenMutexA asks only for the rights kAdminOnlySddl
// grants everyone, so a standard user can run the check.
bool TrustedAdminMutexExists(const std::string& name, const PrivateNamespaceCalls* calls) {
  std::unique_ptr<AdminNamespace> space;
  if (calls) {
    space.reset(new AdminNamespace(*calls));
    if (!space->Open()) return false;
  }
  const std::string fullName = space ? AdminNamespace::ObjectName(name) : kGlobalPrefix + name;
  HANDLE mutex = OpenMutexA(READ_CONTROL | SYNCHRONIZE, FALSE, fullName.c_str());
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
  // Reached only for a value outside the enumerators.
  return "?";
}

const char* MutexPlaceText(MutexPlace place) {
  switch (place) {
    case MutexPlace::PrivateNamespace: return "in the administrators' private namespace";
    case MutexPlace::GlobalName:
      return "under a global name (no private namespaces on this system: a user could take the name first)";
  }
  return "?";
}
