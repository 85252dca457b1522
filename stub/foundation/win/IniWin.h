// INI files through the system's private-profile calls. Reads hold one
// process-wide lock, made by StartUp.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/IniFiles.h"

// Makes the lock that reads hold. Called by StartUp, before a second thread
// can read.
void StartIniReads();

// The value, or the default when nothing was read or IniReadAllowed refuses
// the arguments (an empty section or key among them). A value longer than kIniSizeLimit is reported to the trace and still
// returned. An empty file name goes to the system as it is.
std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& fallback);
int64_t ReadIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t fallback);
// True if the system stored it; writes that IniWriteAllowed refuses store
// nothing and give false. An empty value keeps the key with an empty value.
bool WriteIniString(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& value);
bool WriteIniInt(const std::string& file, const std::string& section, const std::string& key, int64_t value);
