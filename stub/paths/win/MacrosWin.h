// Macro expansion with the values of this system and installation.
#pragma once
#include <string>

#include "paths/Macros.h"

// The installation folders the folder macros stand for (process-wide).
void SetInstallFolders(const std::string& install, const std::string& common, const std::string& auxiliary);
// The folder of /OriginExe=, or of the program itself; no trailing "\".
std::string OriginDir();
// The system directory without its "32" when that folder exists, else
// the Windows directory's "System" when that exists, else the system
// directory itself.
std::string System16Dir();
std::string ExpandMacros(const std::string& text, const std::string& suffix, DotSteps dots, FolderMacros folders);
