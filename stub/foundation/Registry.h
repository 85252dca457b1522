// Registry key paths as one text, "ROOT\sub\key", with the root named in full
// or abbreviated (case ignored); a path not beginning with "HK" lies under
// HKEY_CURRENT_USER. Also the conversion of a value's bytes to text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig, DynData };

// Unknown names mean HKEY_CURRENT_USER.
RegRoot RootKeyId(const std::string& name);
void SplitKeyPath(const std::string& path, RegRoot& root, std::string& subKey);

// Value types as the registry numbers them.
constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7, kRegQword = 11;
// A value must fit this buffer to be read.
constexpr size_t kRegReadBufferSize = 10241;

// A 4-byte DWORD (or 8-byte QWORD) as unsigned decimal; a multi-string with
// its separators shown as "<0>" ("a<0>b"); anything else up to its first NUL
// or its end, whichever comes first (strings need not be terminated).
std::string RegValueText(uint32_t type, const char* data, size_t size);
