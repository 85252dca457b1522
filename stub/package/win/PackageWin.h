// The Windows side of package reading: files opened with read and write
// sharing, the cluster size of a drive, and the user's locale.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "package/PackageSource.h"

// Opens a package file for reading, sharing read and write access.
std::unique_ptr<PackageSource> OpenWin32Source(const std::string& path);
// The same, with the system told that the file is read front to back.
std::unique_ptr<PackageSource> OpenWin32SequentialSource(const std::string& path);
// Sectors per cluster x bytes per sector of the drive named by the first
// three characters of path; 0 when unknown.
uint32_t ClusterSize(const std::string& path);
// Installs the Win32 opener for every descriptor and captures the primary
// language of the thread's locale; called once at start-up.
void InstallWin32PackageSupport();
