/*
 * Maps root key names, full or abbreviated, to RegRoot through one table, splits a key path at its
 * first backslash, and renders raw registry value bytes as text.
 */
#include "foundation/Registry.h"

#include "foundation/Text.h"

namespace {

struct RootName {
  const char* name;
  const char* abbreviation;
  RegRoot root;
};

const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", RegRoot::ClassesRoot},   {"HKEY_CURRENT_USER", "HKCU", RegRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", "HKLM", RegRoot::LocalMachine}, {"HKEY_USERS", "HKU", RegRoot::Users},
    {"HKEY_CURRENT_CONFIG", "HKCC", RegRoot::CurrentConfig}, {"HKEY_DYN_DATA", "HKDD", RegRoot::DynData},
};

uint64_t LittleEndian(const char* data, size_t size) {
  uint64_t value = 0;
  // Bytes run from the last down, so data[0] ends as the low byte: 01 00 00 00 gives 1.
  for (size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(data[i]);
  return value;
}

std::string UnsignedText(uint64_t value) {
  std::string digits;
  do {
    digits += char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return ReverseText(digits);
}

}  // namespace

RegRoot RootKeyId(const std::string& name) {
  const std::string trimmed = Trim(name);
  for (const RootName& r : kRoots)
    if (SameText(trimmed, r.name) || SameText(trimmed, r.abbreviation)) return r.root;
  return RegRoot::CurrentUser;
}

void SplitKeyPath(const std::string& path, RegRoot& root, std::string& subKey) {
  const std::string trimmed = Trim(path);
  if (!StartsWith("HK", trimmed, Case::Ignore)) {
    root = RegRoot::CurrentUser;
    subKey = trimmed;
    return;
  }
  const size_t slash = trimmed.find('\\');
  root = RootKeyId(trimmed.substr(0, slash));
  // Example: "HKLM\Software\A" gives LocalMachine and "Software\A"; a bare "HKLM" gives an empty
  // subKey, and an unknown root such as "HKX\A" falls to CurrentUser.
  subKey = slash == std::string::npos ? std::string() : trimmed.substr(slash + 1);
}

std::string RegValueText(uint32_t type, const char* data, size_t size) {
  if (data == nullptr) return std::string();
  // A DWORD or QWORD of any other size falls through to the string path below.
  if (type == kRegDword && size == 4) return UnsignedText(LittleEndian(data, 4));
  if (type == kRegQword && size == 8) return UnsignedText(LittleEndian(data, 8));
  if (type == kRegMultiSz && size > 2) {
    while (size > 0 && data[size - 1] == '\0') --size;
    return ReplaceText(std::string(data, size), std::string(1, '\0'), "<0>", 0, 0);
  }
  size_t n = 0;
  while (n < size && data[n] != '\0') ++n;
  return std::string(data, n);
}
