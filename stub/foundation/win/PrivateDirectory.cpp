#include "foundation/win/PrivateDirectory.h"

#include <aclapi.h>
#include <winternl.h>

#include <cwchar>
#include <vector>

#include "foundation/Files.h"
#include "foundation/Text.h"
#include "foundation/win/FilesWin.h"
#include "foundation/win/SystemEnvironment.h"
#include "foundation/win/SystemLibrary.h"
#include "foundation/win/UniqueFile.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr LONG kStatusNameCollision = LONG(0xC0000035);
constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE
// Opened to be held: listing only, and no delete sharing, so the folder can
// be neither renamed nor removed while the handle lives.
constexpr ACCESS_MASK kHoldAccess = FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE;
constexpr ULONG kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);

// The system's name of a DOS path ("\??\C:\..." or "\??\UNC\server\..."),
// unterminated as a UNICODE_STRING holds it. A vector, not a std::wstring:
// the only wide string in the program would bring 3 KB of the library along.
std::vector<wchar_t> NtPath(const std::string& path) {
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), int(path.size()), nullptr, 0);
  std::vector<wchar_t> wide(size_t(n > 0 ? n : 0));
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), int(path.size()), wide.data(), n);
  const bool unc = wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\';
  const wchar_t* prefix = unc ? L"\\??\\UNC\\" : L"\\??\\";
  std::vector<wchar_t> name(prefix, prefix + wcslen(prefix));
  name.insert(name.end(), wide.begin() + (unc ? 2 : 0), wide.end());
  return name;
}

// Makes the folder and opens it in one call: there is no moment in which
// another process could put a folder of its own under the name. Sets
// collision when the name was taken.
HANDLE CreateAndOpenFolder(const std::string& path, SECURITY_ATTRIBUTES* attributes, bool& collision) {
  collision = false;
  static const NtCreateFileFn create = SystemProc<NtCreateFileFn>("ntdll.dll", "NtCreateFile");
  if (!create) return INVALID_HANDLE_VALUE;
  std::vector<wchar_t> name = NtPath(path);
  UNICODE_STRING text;
  text.Buffer = name.data();
  text.Length = USHORT(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, kCaseInsensitive, nullptr,
                             attributes ? attributes->lpSecurityDescriptor : nullptr);
  IO_STATUS_BLOCK io;
  HANDLE folder = INVALID_HANDLE_VALUE;
  const LONG status = create(&folder, kHoldAccess, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kHoldSharing,
                             FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status >= 0) return folder;
  collision = status == kStatusNameCollision;
  SetLastError(collision ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

bool IsAdminSid(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

// Whether the held folder was made admin-only: owned by the administrators
// or SYSTEM, with a protected access list that lets nobody else write.
bool HeldFolderIsAdminOnly(HANDLE folder) {
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool ok = IsAdminSid(owner) && acl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
            (control & SE_DACL_PROTECTED);
  const DWORD write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                      FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; ok && i < acl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) ok = false;
    else if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (ace->Mask & write))
      ok = IsAdminSid(PSID(&ace->SidStart));
  }
  LocalFree(descriptor);
  return ok;
}

}  // namespace

PrivateDirectory::~PrivateDirectory() {
  if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
}

bool PrivateDirectory::Create(const std::string& base, const std::string& prefix, Access access) {
  Remove();
  // Asked to protect it and not able to: no folder at all.
  AccessAttributes protection(access, kAdminOnlyFolderAccess);
  if (!protection.Ok()) return false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string path = UnpredictableName(base, prefix);
    bool collision = false;
    hold_ = CreateAndOpenFolder(path, protection.Attributes(), collision);
    if (hold_ != INVALID_HANDLE_VALUE) {
      path_ = path;
      return true;
    }
    if (!collision) return false;
  }
  return false;
}

bool PrivateDirectory::CreateInTemp(const std::string& prefix, Access access) {
  // Where the system has a temporary folder of its own that only
  // administrators may enter, no user can even see the folder's name.
  if (access == Access::AdminOnly && IsElevated()) {
    const std::string systemTemp = GetWindowsDir(Backslash::With) + "SystemTemp";
    if (DirectoryExists(systemTemp) && Create(systemTemp, prefix, Access::AdminOnly)) return true;
  }
  return Create(GetTempDir(Backslash::Without), prefix, access);
}

namespace {

// Whether the file system under base keeps what a folder is made with: a
// folder made admin-only there shows its protected access list. Some
// (Wine's, FAT) do not, and then no folder can show it.
bool AccessListsKept(const std::string& base) {
  PrivateDirectory probe;
  if (!probe.Create(base, "ACL_", Access::AdminOnly)) return true;
  const HANDLE held = CreateFileA(probe.Path().c_str(), READ_CONTROL, kHoldSharing, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool kept = held != INVALID_HANDLE_VALUE && HeldFolderIsAdminOnly(held);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  probe.Remove();
  return kept;
}

}  // namespace

bool PrivateDirectory::Adopt(const std::string& path, Access access) {
  Remove();
  const DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  if (!Hold(path)) return false;
  if (access == Access::AdminOnly && !HeldFolderIsAdminOnly(hold_) && AccessListsKept(PathDirectory(path_))) {
    CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
    path_.clear();
    return false;
  }
  return true;
}

bool PrivateDirectory::Hold(const std::string& path) {
  hold_ = CreateFileA(path.c_str(), kHoldAccess, kHoldSharing, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (hold_ == INVALID_HANDLE_VALUE) return false;
  // What is held must be a plain folder: not a link put in its place.
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(hold_, &held) || !(held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
    return false;
  }
  path_ = ExcludeBackslash(path);
  return true;
}

void PrivateDirectory::Remove() {
  if (hold_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(hold_);
  hold_ = INVALID_HANDLE_VALUE;
  DeleteTree(path_, Attributes::Clear);
  path_.clear();
}
