// Reading registry values by a key path given as one text.
#pragma once
#include <windows.h>

#include <string>

#include "foundation/Registry.h"

HKEY RootKeyHandle(RegRoot root);
// HKEY_CURRENT_USER for unknown names.
HKEY GetRootKey(const std::string& name);
void SplitKeyPath(const std::string& path, HKEY& root, std::string& subKey);
// The value as text (see RegValueText), or the default when the key or value
// is missing or the value is larger than kRegReadBufferSize. An empty name is
// the key's default value.
// The registry view read: the program's own (redirected for a 32-bit
// program on 64-bit Windows) or the 64-bit one.
enum class RegistryView { Own, Native64 };
std::string ReadRegString(const std::string& path, const std::string& name, const std::string& fallback,
                          RegistryView view);
