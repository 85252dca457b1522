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
// the key's default value; view64 also asks for the 64-bit registry view.
std::string ReadRegString(const std::string& path, const std::string& name, const std::string& fallback,
                          bool view64);
