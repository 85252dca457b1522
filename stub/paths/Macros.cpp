/*
 * Expands the angle-bracket macros in a path or text. ExpandMacroText replaces date, user, fixed
 * and folder macros in a fixed order, and asks its MacroSource for a value only when that value's
 * macro occurs. It can then turn ".." steps into full paths. Folder macros go through
 * ReplaceDirMacro, which appends a suffix after the value unless the macro ends the text or is
 * followed by a space or a list delimiter. Date macros take their time and separators from the
 * source's clock and are written by a small pattern scanner.
 */
#include "paths/Macros.h"

#include <cmath>

#include "foundation/Calendar.h"
#include "foundation/DelimitedList.h"
#include "foundation/Files.h"
#include "foundation/Text.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Two(int value) { return IntToZeroPadded(value, 2); }

// "dd", "mm", "mmmm", "yy", "yyyy", "hh", "nn", "ss", "/" and ":".
std::string FormatDate(const std::string& pattern, const DateTimeParts& p, const DateMacroClock& clock) {
  std::string out;
  // Longer tokens are tried first, so "yyyy" never reads as two "yy" and "mmmm" never as two "mm".
  // Any other character, a single "m" among them, is copied, with '/' and ':' becoming the clock's
  // date and time separators.
  for (size_t i = 0; i < pattern.size();) {
    auto at = [&](const char* token) { return pattern.compare(i, std::char_traits<char>::length(token), token) == 0; };
    if (at("yyyy")) {
      out += IntToZeroPadded(p.year, 4);
      i += 4;
    } else if (at("yy")) {
      // A year ending in 07 gives "07".
      out += Two(p.year % 100);
      i += 2;
    } else if (at("mmmm")) {
      // Month 1 picks the first name in the clock's list.
      out += clock.monthNames[(p.month - 1) % 12];
      i += 4;
    } else if (at("mm")) {
      out += Two(p.month);
      i += 2;
    } else if (at("dd")) {
      out += Two(p.day);
      i += 2;
    } else if (at("hh")) {
      out += Two(p.hour);
      i += 2;
    } else if (at("nn")) {
      out += Two(p.minute);
      i += 2;
    } else if (at("ss")) {
      out += Two(p.second);
      i += 2;
    } else {
      char c = pattern[i++];
      out += c == '/' ? clock.separators.date : c == ':' ? clock.separators.time : c;
    }
  }
  return out;
}

}  // namespace

std::string ReplaceMacro(const std::string& text, const std::string& macro, const std::string& value) {
  return ReplaceTextCI(text, macro, value, 0, 0);
}

std::string ReplaceDirMacro(const std::string& text, const std::string& macro, const std::string& value,
                            const std::string& suffix) {
  // PosText gives a 1-based position, or 0 when the macro is absent; only the first occurrence
  // decides whether the suffix is kept.
  const int p = PosText(macro, text);
  if (p == 0) return text;
  const size_t after = size_t(p) - 1 + macro.size();
  bool keepSuffix = true;
  if (after >= text.size()) {
    keepSuffix = false;
  } else {
    const char next = text[after];
    // A list delimiter is a character that also opens and closes the whole text and is neither '<'
    // nor a letter. In ",<X>,b," the ',' after <X> keeps the suffix off; in "<X>file" the 'f' lets
    // it stay.
    const bool listDelimiter = text.front() == next && text.back() == next && next != '<' && !IsAsciiLetter(next);
    if (next == ' ' || listDelimiter) keepSuffix = false;
  }
  return ReplaceMacro(text, macro, keepSuffix ? value + suffix : value);
}

std::string DateMacroValue(char f, const DateMacroClock& clock) {
  DateTimeParts parts;
  // A clock that cannot be decoded gives empty text for every code.
  if (!DecodeDateTime(clock.now, parts)) return "";
  switch (f) {
    case '#': return FormatDate("dd/mmmm/yyyy", parts, clock);
    case '0': {
      DateTimeParts start;
      start.year = 2000;
      start.month = 1;
      start.day = 1;
      double first = 0.0;
      EncodeDateTime(start, first);
      // The difference from the encoded start, in the clock's units, is rounded down to a whole
      // number.
      return IntToStr(int64_t(std::floor(clock.now - first)));
    }
    case '1': return FormatDate("dd-mm-yy", parts, clock);
    case '2': return FormatDate("mm-dd-yy", parts, clock);
    case '3': return FormatDate("yy-mm-dd", parts, clock);
    case '4': return FormatDate("dd-mm-yyyy", parts, clock);
    case '5': return FormatDate("mm-dd-yyyy", parts, clock);
    case '6': return FormatDate("yyyy-mm-dd", parts, clock);
    case '7': return FormatDate("yyyy-mm-dd hh:nn:ss", parts, clock);
    // Codes other than '#' and '0' to '7' give empty text.
    default: return "";
  }
}

std::string ExpandDateMacro(const std::string& text, const DateMacroClock& clock) {
  static const std::string kOpen = "<Date=";
  // Positions are 1-based, hence the -1 whenever the text is indexed.
  for (int p = PosText(kOpen, text); p != 0; p = PosTextFrom(kOpen, text, p + 1)) {
    const size_t f = size_t(p) - 1 + kOpen.size();
    // With no '>' at or after the code, this occurrence is skipped and the search goes on.
    if (text.find('>', f) == std::string::npos) continue;
    const char c = text[f];
    const bool known = c == '#' || (c >= '0' && c <= '7');
    // Only a closing ">" right after the code ends the macro; "<Date=4x>"
    // keeps its text rather than losing the "x".
    if (!known || f + 1 >= text.size() || text[f + 1] != '>') return text;
    // Only the first well-formed macro is handled: its eight characters, "<Date=" plus the code
    // and '>', are replaced, and the text is returned.
    return ReplaceMacro(text, text.substr(size_t(p) - 1, kOpen.size() + 2), DateMacroValue(c, clock));
  }
  return text;
}

std::string ParentFolder(const std::string& path) {
  // Scans back for the last backslash that IsCharStart accepts at its index. "C:\a\b" gives
  // "C:\a", and a path with no such backslash gives empty text.
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '\\' && IsCharStart(path, i - 1)) return ExcludeBackslash(path.substr(0, i - 1));
  }
  return "";
}

namespace {

// Holds the text being expanded and replaces a macro only when it occurs, so the source is asked
// only for values that are used; suffix and source are references that must outlive it.
struct Expander {
  std::string text;
  const std::string& suffix;
  MacroSource& source;

  bool Uses(const char* macro) const { return PosText(macro, text) != 0; }
  void Plain(const char* macro, MacroValue which) {
    if (Uses(macro)) text = ReplaceMacro(text, macro, source.Value(which));
  }
  void Plain(const char* macro, const std::string& value) {
    if (Uses(macro)) text = ReplaceMacro(text, macro, value);
  }
  void Dir(const char* macro, MacroValue which) {
    if (Uses(macro)) text = ReplaceDirMacro(text, macro, source.Value(which), suffix);
  }
  // Keeps the first length characters of the value: 3 turns "C:\Windows" into "C:\", and 2 turns
  // it into "C:".
  void Head(const char* macro, MacroValue which, size_t length) {
    if (Uses(macro)) text = ReplaceMacro(text, macro, source.Value(which).substr(0, length));
  }
};

bool HasDotStep(const std::string& text) { return Pos("\\..", text) != 0 || Pos("..\\", text) != 0; }

}  // namespace

std::string ExpandMacroText(const std::string& input, const std::string& suffix, DotSteps dots, FolderMacros folders,
                            MacroSource& source) {
  Expander e{input, suffix, source};
  // With no '<' no macro can occur, and only the ".." step below applies.
  if (Pos("<", e.text) != 0) {
    // Dates go first, so "<Date=" text inside a user or folder value inserted later is never
    // expanded.
    if (e.Uses("<Date=")) e.text = ExpandDateMacro(e.text, source.Clock());
    e.Plain("<LoggedUserName>", MacroValue::LoggedUserName);
    e.Plain("<UserName>", MacroValue::RegisteredOwner);
    e.Plain("<CompanyName>", MacroValue::RegisteredOrganization);
    e.Plain("<ComputerName>", MacroValue::ComputerName);
    e.Plain("<CurrentDomainName>", MacroValue::DomainName);
    // These two always become "0".
    e.Plain("<LastExecutableExitCode>", "0");
    e.Plain("<ReqFreeDiskSpaceMB>", "0");
    // No installer hands these values to the program.
    for (const char* unset : {"<EnteredUserName>", "<EnteredCompanyName>", "<EnteredSerialNum>",
                              "<EnteredStartProgramMenu>", "<VendorCompanyName>", "<ProjectName>",
                              "<ProgramDescriptiveName>", "<ProgramVersion>", "<SelectedLanguage>"}) {
      e.Plain(unset, "");
    }
    // A snapshot after the plain macros: a later difference means some folder macro was replaced.
    const std::string baseline = e.text;
    if (folders == FolderMacros::Expand) {
      e.Plain("<UnInstallExePath>", "");
      if (e.Uses("<RunTimeDir_")) {
        for (int n = 1; n <= 8; ++n) {
          const std::string macro = "<RunTimeDir_" + IntToStr(n) + ">";
          // RunTimeDir_1 to _8 get an empty value, but ReplaceDirMacro may still leave the suffix
          // in their place.
          e.text = ReplaceDirMacro(e.text, macro, "", suffix);
        }
      }
      e.Dir("<Application Folder>", MacroValue::InstallFolder);
      e.Dir("<Common Folder>", MacroValue::CommonFolder);
      e.Dir("<Auxiliary Folder>", MacroValue::AuxiliaryFolder);
      e.Dir("<Windows Directory>", MacroValue::WindowsDir);
      e.Dir("<System Directory>", MacroValue::SystemDir);
      e.Dir("<System16 Directory>", MacroValue::System16Dir);
      // The older folder macros were used: theirs is the base folder.
      if (e.text != baseline) {
        // Once a newer folder macro has gone in, the older install-folder macros become empty
        // rather than adding a second folder.
        e.Plain("<InstallDir>", "");
        e.Plain("<InstallCommonDir>", "");
        e.Plain("<InstallAuxDir>", "");
      }
      // <AbsoluteDir> is removed both before and after the older folder macros.
      e.Plain("<AbsoluteDir>", "");
      e.Dir("<InstallDir>", MacroValue::InstallFolder);
      e.Dir("<InstallCommonDir>", MacroValue::CommonFolder);
      e.Dir("<InstallAuxDir>", MacroValue::AuxiliaryFolder);
      e.Plain("<AbsoluteDir>", "");
      e.Dir("<WinDir>", MacroValue::WindowsDir);
      e.Dir("<WinSysDir>", MacroValue::SystemDir);
      e.Dir("<WinSys32Dir>", MacroValue::SystemDir);
      e.Dir("<WinSys16Dir>", MacroValue::System16Dir);
      e.Head("<InstallDrive>", MacroValue::InstallFolder, 3);
      e.Head("<WinDrive>", MacroValue::WindowsDir, 3);
      e.Head("<WinSysDrive>", MacroValue::SystemDir, 3);
      e.Head("<OriginDrive>", MacroValue::OriginDir, 3);
      e.Head("<InstallDisk>", MacroValue::InstallFolder, 2);
      e.Head("<WinDisk>", MacroValue::WindowsDir, 2);
      e.Head("<WinSysDisk>", MacroValue::SystemDir, 2);
      e.Head("<OriginDisk>", MacroValue::OriginDir, 2);
      e.Dir("<StartMenuDir>", MacroValue::StartMenuDir);
      e.Dir("<ProgramFilesDir>", MacroValue::ProgramFilesDir);
      e.Dir("<CommonFilesDir>", MacroValue::CommonFilesDir);
      e.Dir("<FontDir>", MacroValue::FontDir);
      e.Dir("<SrcDir>", MacroValue::ProgramDir);
      e.Dir("<OriginDir>", MacroValue::OriginDir);
      e.Dir("<TempDir>", MacroValue::TempDir);
      e.Dir("<ServiceDir>", MacroValue::ProgramDir);
      e.Dir("<UserDir>", MacroValue::UserDir);
      e.Dir("<UserAppDataDir>", MacroValue::UserAppDataDir);
      e.Dir("<UserLocalAppDataDir>", MacroValue::UserLocalAppDataDir);
      e.Dir("<MyDocumentsDir>", MacroValue::MyDocumentsDir);
      e.Dir("<UserStartMenuDir>", MacroValue::UserStartMenuDir);
      e.Dir("<UserStartProgramMenuDir>", MacroValue::UserStartProgramMenuDir);
      e.Dir("<UserDesktopDir>", MacroValue::UserDesktopDir);
      e.Dir("<DocumentsAndSettingsDir>", MacroValue::DocumentsAndSettingsDir);
      e.Dir("<AllUsersDir>", MacroValue::AllUsersDir);
      e.Dir("<AllUsersAppDataDir>", MacroValue::AllUsersAppDataDir);
      e.Dir("<AllUsersDocumentsDir>", MacroValue::AllUsersDocumentsDir);
      e.Dir("<AllUsersStartMenuDir>", MacroValue::AllUsersStartMenuDir);
      e.Dir("<AllUsersStartProgramMenuDir>", MacroValue::AllUsersStartProgramMenuDir);
      e.Dir("<AllUsersDesktopDir>", MacroValue::AllUsersDesktopDir);
      // Collapsed only when a folder macro changed the text; other text keeps its backslashes as
      // written.
      if (e.text != baseline) e.text = CollapseBackslashes(e.text);
    }
  }
  // This runs whether or not any macro was found. A text starting with ',' or '|' is a delimited
  // list whose items are resolved one by one; any other text is resolved as a single path.
  if (dots == DotSteps::Expand && HasDotStep(e.text)) {
    if (!e.text.empty() && (e.text[0] == ',' || e.text[0] == '|')) {
      const int count = DelimitedList::Count(e.text);
      std::string list = e.text;
      for (int i = 0; i < count; ++i) {
        const std::string item = DelimitedList::Item(list, i, "");
        // Only items that contain "\.." or "..\" go through FullPath; the other items stay as
        // written.
        if (HasDotStep(item)) list = DelimitedList::SetItem(list, i, source.FullPath(item));
      }
      e.text = list;
    } else {
      e.text = source.FullPath(e.text);
    }
  }
  return e.text;
}
