// Expansion of folder and system macros such as "<InstallDir>" in texts of
// the update settings. The rules live here over a source of values; the
// Windows layer (paths/win/MacrosWin.h) supplies the values of the system.
#pragma once
#include <string>

#include "foundation/Calendar.h"

// Replaces every occurrence of the macro (case ignored) by value + suffix.
// The suffix is left out when the first occurrence ends the text, is
// followed by a space, or is followed by the delimiter of a delimited list
// (the text starts and ends with that character, which is neither "<" nor
// an ASCII letter). The decision at the first occurrence holds for all.
std::string ReplaceDirMacro(const std::string& text, const std::string& macro, const std::string& value,
                            const std::string& suffix);
// Every occurrence (case ignored) replaced by the value.
std::string ReplaceMacro(const std::string& text, const std::string& macro, const std::string& value);

// What the date macros need of the moment of expansion.
struct DateMacroClock {
  double now = 0.0;  // local date-time
  DateSeparators separators;
  std::string monthNames[12];  // the locale's full names, January first
};
// The text for the character after "<Date=" ("#", "0" to "7"); "" for others.
std::string DateMacroValue(char f, const DateMacroClock& clock);
// The first "<Date=" followed later by ">": "<Date=" + f + ">" with a known
// f is replaced (every occurrence of it); anything else leaves the text.
std::string ExpandDateMacro(const std::string& text, const DateMacroClock& clock);

// Values the expansion asks for, only when the text uses them.
enum class MacroValue {
  LoggedUserName, RegisteredOwner, RegisteredOrganization, ComputerName, DomainName,
  InstallFolder, CommonFolder, AuxiliaryFolder,
  WindowsDir, SystemDir, System16Dir, OriginDir, ProgramDir, TempDir,
  StartMenuDir, ProgramFilesDir, CommonFilesDir, FontDir,
  UserDir, UserAppDataDir, UserLocalAppDataDir, MyDocumentsDir, UserStartMenuDir, UserStartProgramMenuDir,
  UserDesktopDir, DocumentsAndSettingsDir, AllUsersDir, AllUsersAppDataDir, AllUsersDocumentsDir,
  AllUsersStartMenuDir, AllUsersStartProgramMenuDir, AllUsersDesktopDir,
};

class MacroSource {
 public:
  // Folders without a trailing backslash (registry values and the
  // installation folders as stored).
  virtual std::string Value(MacroValue which) = 0;
  virtual DateMacroClock Clock() = 0;
  // The system's full-path expansion against the current directory.
  virtual std::string FullPath(const std::string& path) = 0;

 protected:
  ~MacroSource() = default;
};

// Which parts of the expansion run besides the date macro and the plain
// replacements.
enum class FolderMacros { Keep, Expand };
enum class DotSteps { Keep, Expand };
// The whole expansion: date macro, plain replacements, then the folder
// macros in their order with backslash collapsing, then full paths for ".."
// steps.
std::string ExpandMacroText(const std::string& text, const std::string& suffix, DotSteps dots, FolderMacros folders,
                            MacroSource& source);

// Parent rule of the shell folders: everything before the last "\", without
// its trailing "\"; "" when there is no "\".
std::string ParentFolder(const std::string& path);
