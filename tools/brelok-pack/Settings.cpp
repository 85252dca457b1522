/*
 * Parses the INI-style settings text into PackSettings and turns it into the language, settings
 * and download blocks of a package. ParseSettings splits the text into lines, skips blank lines
 * and lines starting with ';' or '#', and passes each one to SettingsParser, which tracks the
 * current section and sends every key to that section's handler. Plain tokens are encoded with the
 * seed. ReadSettingsFile then resolves [download] package against the settings file's folder and
 * fills the size, SHA-256 and file name from it. CheckSetupSettings checks an internet setup
 * against its inner package; FilesFromFolder and FilesFromList gather the input files.
 */
#include <cstdio>

#include "FsUtil.h"
#include "PackTool.h"
#include "Signing.h"
#include "foundation/Text.h"
#include "package/PackageDescriptor.h"

namespace pack {

namespace {

// Trims first, then strips exactly one pair of double quotes; single quotes and a lone '"' stay as
// they are.
std::string Unquoted(const std::string& value) {
  const std::string v = Trim(value);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// A 0/1 switch, also "yes"/"no" and "true"/"false".
Result<bool> Switch(const std::string& value, const std::string& where) {
  // Words compare without case, and an empty value counts as 0, so "background =" turns the switch
  // off; any other text, such as "2", fails.
  if (value == "1" || SameText(value, "yes") || SameText(value, "true")) return true;
  if (value == "0" || value.empty() || SameText(value, "no") || SameText(value, "false")) return false;
  return Fail(where + ": expected 1 or 0, got \"" + value + "\"");
}

// How the stub tells that the engine installed: "atom" (it deletes the
// atom named by /TH_ID) or "exit-code" (its exit code 0 counts as well).
Result<void> SuccessRule(const std::string& value, uint8_t& flags, const std::string& where) {
  // Only kFlagExitCodeSuccess changes, leaving the trailer's other bits; a later success line
  // overrides an earlier one.
  if (SameText(value, "exit-code")) flags |= kFlagExitCodeSuccess;
  else if (SameText(value, "atom")) flags &= uint8_t(~kFlagExitCodeSuccess);
  else return Fail(where + ": expected atom or exit-code, got \"" + value + "\"");
  return {};
}

// Items of the "|" lists must not hold the delimiter.
Result<void> ListSafe(const std::string& value, const std::string& where) {
  // Values are joined with '|' into blocks, so a '|' or NUL inside a value would shift every later
  // field.
  if (value.find('|') != std::string::npos || value.find('\0') != std::string::npos)
    return Fail(where + ": a value may not contain \"|\"");
  return {};
}

// Whether a key was one of its section's.
enum class KeyUse { kKnown, kUnknown };

// Reads a settings file line by line into settings: which section the lines
// are in, and what each key sets there.
class SettingsParser {
 public:
  explicit SettingsParser(uint64_t seed) : seed_(seed) {}

  // trimmed must be non-empty; ParseSettings skips empty lines before calling. The key ends at the
  // first '=', so a value may itself contain '='.
  Result<void> Line(const std::string& trimmed, const std::string& where) {
    if (trimmed.front() == '[') return EnterSection(trimmed, where);
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) return Fail(where + ": expected key = value");
    const std::string key = Trim(trimmed.substr(0, eq));
    const std::string value = Unquoted(trimmed.substr(eq + 1));
    if (section_.empty()) return Fail(where + ": key outside a section");
    // Language pairs skip the '|' check; LanguagePair refuses bytes 0, 1 and 2 instead.
    if (language_) return LanguagePair(key, value, where);
    const KeyUse use = TRY(SetKey(key, value, where));
    // Checked after every key, so an overlong token fails on the line that set it.
    if (settings_.tokenStored.size() > kMaxStoredToken || settings_.downloadTokenStored.size() > kMaxStoredToken)
      return Fail(where + ": token too long for the setup program to read");
    if (use == KeyUse::kUnknown) return Fail(where + ": unknown key \"" + key + "\" in [" + section_ + "]");
    return ListSafe(value, where);
  }

  // Moves the settings out; the parser holds nothing useful afterwards.
  PackSettings Take() { return std::move(settings_); }

 private:
  // Section names compare without case. "[]" and any name other than package, download, trailer,
  // launch or language NAME fail; a header without a closing ']' fails too.
  Result<void> EnterSection(const std::string& trimmed, const std::string& where) {
    if (trimmed.back() != ']') return Fail(where + ": section without \"]\"");
    section_ = Trim(trimmed.substr(1, trimmed.size() - 2));
    language_ = nullptr;
    if (SameText(section_, "language") || StartsWith("language ", section_, Case::Ignore)) {
      // A bare [language] leaves the name empty after substr(8) and fails, and "[Language French]"
      // gives "French".
      const std::string name = Trim(section_.substr(8));
      // Bytes 1 and 2 separate entries in the language block, so a name holding them would break
      // it.
      if (name.empty() || name.find_first_of("\x01\x02") != std::string::npos)
        return Fail(where + ": a language needs a name");
      settings_.languages.push_back({name, {}});
      // language_ points into the vector. It is reset on every header, and a later push_back that
      // may reallocate is followed at once by a new assignment, so no stale pointer is kept.
      language_ = &settings_.languages.back();
      section_ = "language";
    } else if (SameText(section_, "download")) {
      // An empty [download] section still sets hasDownload and so still produces a download block.
      settings_.hasDownload = true;
    } else if (!SameText(section_, "package") && !SameText(section_, "trailer") && !SameText(section_, "launch")) {
      return Fail(where + ": unknown section [" + section_ + "]");
    }
    return {};
  }

  // Duplicate keys are kept in order; no English defaults are added here.
  Result<void> LanguagePair(const std::string& key, const std::string& value, const std::string& where) {
    if (key.empty() || (key + value).find_first_of(std::string("\x01\x02\0", 3)) != std::string::npos)
      return Fail(where + ": language keys and values may not hold the bytes 0, 1 or 2");
    language_->pairs.push_back({key, value});
    return {};
  }

  Result<KeyUse> SetKey(const std::string& key, const std::string& value, const std::string& where) {
    if (SameText(section_, "package")) return PackageKey(key, value, where);
    if (SameText(section_, "download")) return DownloadKey(key, value, where);
    if (SameText(section_, "trailer")) return TrailerKey(key, value, where);
    // Only [launch] can reach this point, since EnterSection refused every other name.
    return LaunchKey(key, value);
  }

  Result<KeyUse> PackageKey(const std::string& key, const std::string& value, const std::string& where) {
    PackSettings& s = settings_;
    if (SameText(key, "update-site")) s.updateSite = value;
    else if (SameText(key, "info-file")) s.infoFile = value;
    else if (SameText(key, "agent-file")) s.agentFile = value;
    else if (SameText(key, "token")) s.tokenStored = EncodeToken(value, seed_);
    else if (SameText(key, "token-stored")) s.tokenStored = value;
    else if (SameText(key, "background")) s.background = TRY(Switch(value, where));
    else return KeyUse::kUnknown;
    return KeyUse::kKnown;
  }

  Result<KeyUse> DownloadKey(const std::string& key, const std::string& value, const std::string& where) {
    PackSettings& s = settings_;
    if (SameText(key, "folder")) s.downloadFolder = value;
    else if (SameText(key, "file")) s.downloadFile = value;
    else if (SameText(key, "no-local-copy")) s.noLocalCopy = TRY(Switch(value, where));
    else if (SameText(key, "token")) s.downloadTokenStored = EncodeToken(value, seed_ ^ 0x5DEECE66Dull);
    else if (SameText(key, "token-stored")) s.downloadTokenStored = value;
    else if (SameText(key, "size")) s.downloadSize = value;
    else if (SameText(key, "package")) s.downloadPackage = value;
    else return KeyUse::kUnknown;
    return KeyUse::kKnown;
  }

  Result<KeyUse> TrailerKey(const std::string& key, const std::string& value, const std::string& where) {
    PackSettings& s = settings_;
    static const struct {
      const char* key;
      uint8_t bit;
    } kFlagKeys[] = {{"extract-notice", kFlagExtractNotice},
                     {"relaunch", kFlagRelaunch},
                     {"activity-bar", kFlagActivityBar},
                     {"agent-log", kFlagAgentLog}};
    for (const auto& flag : kFlagKeys) {
      if (!SameText(key, flag.key)) continue;
      // true sets the bit and false clears it, so a repeated key takes its last value.
      if (TRY(Switch(value, where))) s.flags |= flag.bit;
      else s.flags &= uint8_t(~flag.bit);
      return KeyUse::kKnown;
    }
    if (SameText(key, "success")) TRY(SuccessRule(value, s.flags, where));
    else if (SameText(key, "internet-setup")) s.internetSetup = TRY(Switch(value, where));
    else if (SameText(key, "ask-before-download")) s.askBeforeDownload = TRY(Switch(value, where));
    else if (SameText(key, "make-agent-copy")) s.makeAgentCopy = TRY(Switch(value, where));
    else if (SameText(key, "agent")) s.agent = TRY(Switch(value, where));
    else return KeyUse::kUnknown;
    return KeyUse::kKnown;
  }

  Result<KeyUse> LaunchKey(const std::string& key, const std::string& value) {
    if (SameText(key, "file")) settings_.launchFile = value;
    else if (SameText(key, "arguments")) settings_.launchArguments = value;
    else return KeyUse::kUnknown;
    return KeyUse::kKnown;
  }

  const uint64_t seed_;
  PackSettings settings_;
  std::string section_;
  // Non-null only inside a [language NAME] section.
  PackSettings::Language* language_ = nullptr;
};

}  // namespace

Result<PackSettings> ParseSettings(const std::string& text, uint64_t seed) {
  SettingsParser parser(seed);
  size_t lineNo = 0;
  size_t at = 0;
  // The <= lets a last line without '\n' be read. A trailing '\n' adds one empty line, which is
  // skipped; empty text gives empty settings.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    // CRLF files lose the CR here, so keys and values never end in it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    // Parser errors carry the 1-based line number as their location.
    TRY(parser.Line(trimmed, "line " + IntToStr(int64_t(lineNo))));
  }
  return parser.Take();
}

Result<PackSettings> ReadSettingsFile(const std::string& path, uint64_t seed) {
  std::string text;
  // The settings file is limited to 1 << 24 bytes, which is 16 MiB.
  if (!ReadWholeFile(path, text, 1 << 24)) return Fail("cannot read settings file " + path);
  Result<PackSettings> parsed = ParseSettings(text, seed);
  if (!parsed) return Fail(path + ": " + parsed.Detail());
  PackSettings settings = parsed.TakeValue();
  // A relative package path is relative to the settings file.
  const std::string& package = settings.downloadPackage;
  // A path counts as absolute when it starts with '/' or '\' or has a drive colon as its second
  // character, as in "C:".
  const bool absolute = !package.empty() && (package[0] == '/' || package[0] == '\\' ||
                                             (package.size() > 1 && package[1] == ':'));
  // E.g. settings at proj/settings.ini with package = inner.exe becomes proj + kSep + inner.exe; a
  // settings path with no folder leaves the package path as written.
  if (!package.empty() && !absolute && !DirOf(path).empty())
    settings.downloadPackage = DirOf(path) + kSep + package;
  // Only this path fills size and SHA-256; ParseSettings alone leaves them as the text gave them.
  TRY(FillDownloadFromPackage(settings));
  return settings;
}

// Layout: \x02, then for each language \x01NAME\x01 followed by key=value\x01 pairs and a closing
// \x02. English with s0=X gives "\x02\x01English\x01s0=X\x01\x02"; no languages gives "".
std::string LanguageBlockOf(const PackSettings& s) {
  if (s.languages.empty()) return std::string();
  std::string block = "\x02";
  for (const PackSettings::Language& l : s.languages) {
    block += "\x01" + l.name + "\x01";
    for (const auto& p : l.pairs) block += p.first + "=" + p.second + "\x01";
    block += "\x02";
  }
  return block;
}

// Items added after the five (six) known ones are left out when empty, so
// that a package without them is the same as before.
std::string SettingsBlockOf(const PackSettings& s) {
  // E.g. site U, info I, agent A, token T, background off and no key give "|U|I|A|T|0|"; a key
  // adds "KEY|".
  return "|" + s.updateSite + "|" + s.infoFile + "|" + s.agentFile + "|" + s.tokenStored + "|" +
         (s.background ? "1" : "0") + "|" + (s.signingKeyHex.empty() ? "" : s.signingKeyHex + "|");
}

std::string DownloadBlockOf(const PackSettings& s) {
  if (!s.hasDownload) return std::string();
  // Ends with the size field; the SHA-256 field is added only when FillDownloadFromPackage set it.
  return "|" + s.downloadFolder + "|" + s.downloadFile + "|" + (s.noLocalCopy ? "1" : "0") + "|" +
         s.downloadTokenStored + "|" + s.downloadSize + "|" + (s.downloadSha256.empty() ? "" : s.downloadSha256 + "|");
}

// A size given in the settings must match the file: 1000 against a 1200-byte package fails, and an
// empty size is filled. An empty file name takes the package's base name.
Result<void> FillDownloadFromPackage(PackSettings& s) {
  if (s.downloadPackage.empty()) return {};
  const FileStat st = StatPath(s.downloadPackage);
  if (!st.exists || st.isDir)
    return Fail("[download] package: cannot read " + s.downloadPackage);
  const Sha256Digest digest = TRY(Sha256OfFile(s.downloadPackage));
  const std::string size = IntToStr(st.size);
  if (!s.downloadSize.empty() && s.downloadSize != size)
    return Fail("[download] size " + s.downloadSize + " differs from the package's " + size);
  s.downloadSize = size;
  s.downloadSha256 = HexOf(digest);
  if (s.downloadFile.empty()) s.downloadFile = BaseName(s.downloadPackage);
  return {};
}

Result<void> CheckSetupSettings(const PackSettings& s) {
  // A plain setup needs a launch file unless it is an agent or has the relaunch bit.
  if (!s.internetSetup) {
    // An agent starts no engine; a relaunching program runs the span set
    // beside it, whose launch entry counts.
    if (s.launchFile.empty() && !s.agent && !(s.flags & kFlagRelaunch))
      return Fail("the settings name no [launch] file: the setup would unpack its files and start nothing. "
              "Name the setup engine ([launch] file = SampleEngine.exe, see docs/ENGINE.md), or make it an "
              "internet setup ([trailer] internet-setup = 1)");
    return {};
  }
  // The download block must carry the inner setup's SHA-256, and the web
  // setup refuses a download whose [download] token is not its own.
  if (s.downloadPackage.empty())
    return Fail("an internet setup needs [download] package = the inner setup it downloads (its size and SHA-256 "
            "go into the download block, its token is checked against this one)");
  // The inner package must have a valid trailer magic before its download token is read.
  const PackageDescriptor inner(s.downloadPackage);
  if (!inner.Trailer().MagicOk())
    return Fail("[download] package: " + s.downloadPackage + " is not a setup package");
  bool outerOk = false, innerOk = false;
  // Both tokens are decoded from their stored forms, and each ok flag reports whether decoding
  // worked.
  const std::string outer = DecodeToken(s.downloadTokenStored, &outerOk);
  const std::string innerStored = inner.DownloadToken(TokenForm::Stored);
  const std::string innerToken = DecodeToken(innerStored, &innerOk);
  // The message quotes the inner setup's token when it has one, so the fix is to copy that token.
  if (!outerOk || s.downloadTokenStored.empty())
    return Fail("an internet setup needs a [download] token: the inner setup " + s.downloadPackage +
            (innerOk && !innerStored.empty() ? " carries \"" + innerToken + "\"" : " must carry the same one"));
  if (innerStored.empty() || !innerOk)
    return Fail("the inner setup " + s.downloadPackage + " carries no [download] token; the internet setup's is \"" +
                outer + "\": build the inner setup with [download] token = " + outer);
  // Decoded tokens are compared, so tokens stored with different seeds can still match.
  if (innerToken != outer)
    return Fail("the internet setup's [download] token \"" + outer + "\" differs from the inner setup's \"" + innerToken +
            "\" (" + s.downloadPackage + "): the download would be refused as \"Bad Secret Token!\"");
  return {};
}

Result<std::vector<InputFile>> FilesFromFolder(const std::string& folder, LinkPolicy links) {
  if (!StatPath(folder).isDir) return Fail("not a folder: " + folder);
  // Symbolic links follow the links policy inside ListTree.
  const std::vector<TreeFile> tree = TRY(ListTree(folder, links));
  std::vector<InputFile> files;
  for (const TreeFile& f : tree) files.push_back({f.path, f.name});
  return files;
}

Result<std::vector<InputFile>> FilesFromList(const std::string& listPath, LinkPolicy links) {
  std::string text;
  // The list file is limited to 1 << 26 bytes, which is 64 MiB.
  if (!ReadWholeFile(listPath, text, 1 << 26)) return Fail("cannot read list file " + listPath);
  const std::string base = DirOf(listPath);
  std::vector<InputFile> files;
  size_t at = 0, lineNo = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string source = line, name;
    // Only the first "=>" splits the line, and both sides are trimmed; a line without it uses the
    // source's base name.
    const size_t arrow = line.find("=>");
    if (arrow != std::string::npos) {
      source = Trim(line.substr(0, arrow));
      name = Trim(line.substr(arrow + 2));
    }
    const bool absolute = !source.empty() && (source[0] == '/' || source[0] == '\\' ||
                                              (source.size() > 1 && source[1] == ':'));
    // Relative sources resolve against the list file's folder, using the same absolute test as
    // ReadSettingsFile.
    const std::string path = absolute || base.empty() ? source : base + kSep + source;
    if (name.empty()) name = BaseName(source);
    // Package names use '\' between parts, so '/' in a given name is converted.
    for (char& c : name)
      if (c == '/') c = '\\';
    const FileStat st = StatPath(path);
    if (!st.exists || st.isDir)
      return Fail(listPath + " line " + IntToStr(int64_t(lineNo)) + ": no such file " + path);
    // The link check runs after the existence check, so a broken link reports as a missing file.
    // Duplicate names are not checked here.
    if (links == LinkPolicy::kRefuse && IsSymbolicLink(path))
      return Fail(listPath + " line " + IntToStr(int64_t(lineNo)) + ": symbolic link " + path +
              " (give --follow-links to pack what it points to)");
    files.push_back({path, name});
  }
  return files;
}

}  // namespace pack
