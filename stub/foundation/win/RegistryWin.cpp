/*
 * Turns registry root identifiers into the system's predefined key handles and reads string values
 * named by a full key path, giving the fallback on any failure.
 */
#include "foundation/win/RegistryWin.h"

#include <vector>

HKEY RootKeyHandle(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegRoot::Users: return HKEY_USERS;
    case RegRoot::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegRoot::DynData: return HKEY_DYN_DATA;
    case RegRoot::CurrentUser: break;
  }
  // CurrentUser, and any value outside the listed cases, maps to HKEY_CURRENT_USER.
  return HKEY_CURRENT_USER;
}

HKEY GetRootKey(const std::string& name) { return RootKeyHandle(RootKeyId(name)); }

void SplitKeyPath(const std::string& path, HKEY& root, std::string& subKey) {
  RegRoot id;
  SplitKeyPath(path, id, subKey);
  root = RootKeyHandle(id);
}

std::string ReadRegString(const std::string& path, const std::string& name, const std::string& fallback,
                          RegistryView view) {
  HKEY root;
  std::string subKey;
  SplitKeyPath(path, root, subKey);
  HKEY key;
  // Native64 adds KEY_WOW64_64KEY, so a 32-bit process reads the 64-bit view rather than the
  // redirected one.
  if (RegOpenKeyExA(root, subKey.c_str(), 0, view == RegistryView::Native64 ? KEY_READ | KEY_WOW64_64KEY : KEY_READ,
                    &key) != ERROR_SUCCESS)
    return fallback;
  std::vector<char> buffer(kRegReadBufferSize);
  DWORD type = 0, size = DWORD(buffer.size());
  const LONG status =
      RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  // A value longer than kRegReadBufferSize fails the query rather than being cut, so it also gives
  // the fallback.
  if (status != ERROR_SUCCESS || size > buffer.size()) return fallback;
  return RegValueText(type, buffer.data(), size);
}
