#include <cstdio>

#include "FsUtil.h"
#include "PackTool.h"
#include "Signing.h"
#include "foundation/Text.h"
#include "package/PackageDescriptor.h"

namespace pack {

namespace {

std::string Unquoted(const std::string& value) {
  const std::string v = Trim(value);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

bool Switch(const std::string& value, bool& out, std::string& error, const std::string& where) {
  if (value == "1" || SameText(value, "yes") || SameText(value, "true")) {
    out = true;
    return true;
  }
  if (value == "0" || value.empty() || SameText(value, "no") || SameText(value, "false")) {
    out = false;
    return true;
  }
  error = where + ": expected 1 or 0, got \"" + value + "\"";
  return false;
}

// How the stub tells that the engine installed: "atom" (it deletes the
// atom named by /TH_ID) or "exit-code" (its exit code 0 counts as well).
bool SuccessRule(const std::string& value, uint8_t& flags, std::string& error, const std::string& where) {
  if (SameText(value, "exit-code")) {
    flags |= kFlagExitCodeSuccess;
    return true;
  }
  if (SameText(value, "atom")) {
    flags &= uint8_t(~kFlagExitCodeSuccess);
    return true;
  }
  error = where + ": expected atom or exit-code, got \"" + value + "\"";
  return false;
}

// Items of the "|" lists must not hold the delimiter.
bool ListSafe(const std::string& value, std::string& error, const std::string& where) {
  if (value.find('|') != std::string::npos || value.find('\0') != std::string::npos) {
    error = where + ": a value may not contain \"|\"";
    return false;
  }
  return true;
}

}  // namespace

bool ParseSettings(const std::string& text, uint64_t seed, PackSettings& s, std::string& error) {
  s = PackSettings();
  std::string section;
  PackSettings::Language* language = nullptr;
  size_t lineNo = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    const std::string where = "line " + IntToStr(int64_t(lineNo));
    if (trimmed.front() == '[') {
      if (trimmed.back() != ']') {
        error = where + ": section without \"]\"";
        return false;
      }
      section = Trim(trimmed.substr(1, trimmed.size() - 2));
      language = nullptr;
      if (SameText(section, "language") || StartsWith("language ", section, Case::Ignore)) {
        const std::string name = Trim(section.substr(8));
        if (name.empty() || name.find_first_of("\x01\x02") != std::string::npos) {
          error = where + ": a language needs a name";
          return false;
        }
        s.languages.push_back({name, {}});
        language = &s.languages.back();
        section = "language";
      } else if (SameText(section, "download")) {
        s.hasDownload = true;
      } else if (!SameText(section, "package") && !SameText(section, "trailer") && !SameText(section, "launch")) {
        error = where + ": unknown section [" + section + "]";
        return false;
      }
      continue;
    }
    const size_t eq = trimmed.find('=');
    if (eq == std::string::npos) {
      error = where + ": expected key = value";
      return false;
    }
    const std::string key = Trim(trimmed.substr(0, eq));
    const std::string value = Unquoted(trimmed.substr(eq + 1));
    if (section.empty()) {
      error = where + ": key outside a section";
      return false;
    }
    if (language) {
      if (key.empty() || (key + value).find_first_of(std::string("\x01\x02\0", 3)) != std::string::npos) {
        error = where + ": language keys and values may not hold the bytes 0, 1 or 2";
        return false;
      }
      language->pairs.push_back({key, value});
      continue;
    }
    bool flag = false;
    auto setFlag = [&](uint8_t bit) {
      if (!Switch(value, flag, error, where)) return false;
      if (flag) s.flags |= bit;
      else s.flags &= uint8_t(~bit);
      return true;
    };
    bool known = true, ok = true;
    if (SameText(section, "package")) {
      if (SameText(key, "update-site")) s.updateSite = value;
      else if (SameText(key, "info-file")) s.infoFile = value;
      else if (SameText(key, "agent-file")) s.agentFile = value;
      else if (SameText(key, "token")) s.tokenStored = EncodeToken(value, seed);
      else if (SameText(key, "token-stored")) s.tokenStored = value;
      else if (SameText(key, "background")) ok = Switch(value, s.background, error, where);
      else known = false;
    } else if (SameText(section, "download")) {
      if (SameText(key, "folder")) s.downloadFolder = value;
      else if (SameText(key, "file")) s.downloadFile = value;
      else if (SameText(key, "no-local-copy")) ok = Switch(value, s.noLocalCopy, error, where);
      else if (SameText(key, "token")) s.downloadTokenStored = EncodeToken(value, seed ^ 0x5DEECE66Dull);
      else if (SameText(key, "token-stored")) s.downloadTokenStored = value;
      else if (SameText(key, "size")) s.downloadSize = value;
      else if (SameText(key, "package")) s.downloadPackage = value;
      else known = false;
    } else if (SameText(section, "trailer")) {
      if (SameText(key, "extract-notice")) ok = setFlag(kFlagExtractNotice);
      else if (SameText(key, "relaunch")) ok = setFlag(kFlagRelaunch);
      else if (SameText(key, "activity-bar")) ok = setFlag(kFlagActivityBar);
      else if (SameText(key, "agent-log")) ok = setFlag(kFlagAgentLog);
      else if (SameText(key, "success")) ok = SuccessRule(value, s.flags, error, where);
      else if (SameText(key, "internet-setup")) ok = Switch(value, s.internetSetup, error, where);
      else if (SameText(key, "ask-before-download")) ok = Switch(value, s.askBeforeDownload, error, where);
      else if (SameText(key, "make-agent-copy")) ok = Switch(value, s.makeAgentCopy, error, where);
      else if (SameText(key, "agent")) ok = Switch(value, s.agent, error, where);
      else known = false;
    } else if (SameText(section, "launch")) {
      if (SameText(key, "file")) s.launchFile = value;
      else if (SameText(key, "arguments")) s.launchArguments = value;
      else known = false;
    }
    if (!ok) return false;
    if (s.tokenStored.size() > kMaxStoredToken || s.downloadTokenStored.size() > kMaxStoredToken) {
      error = where + ": token too long for the setup program to read";
      return false;
    }
    if (!known) {
      error = where + ": unknown key \"" + key + "\" in [" + section + "]";
      return false;
    }
    if (!ListSafe(value, error, where)) return false;
  }
  return true;
}

bool ReadSettingsFile(const std::string& path, uint64_t seed, PackSettings& settings, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text, 1 << 24)) {
    error = "cannot read settings file " + path;
    return false;
  }
  if (!ParseSettings(text, seed, settings, error)) {
    error = path + ": " + error;
    return false;
  }
  // A relative package path is relative to the settings file.
  const std::string& package = settings.downloadPackage;
  const bool absolute = !package.empty() && (package[0] == '/' || package[0] == '\\' ||
                                             (package.size() > 1 && package[1] == ':'));
  if (!package.empty() && !absolute && !DirOf(path).empty())
    settings.downloadPackage = DirOf(path) + kSep + package;
  return FillDownloadFromPackage(settings, error);
}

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
  return "|" + s.updateSite + "|" + s.infoFile + "|" + s.agentFile + "|" + s.tokenStored + "|" +
         (s.background ? "1" : "0") + "|" + (s.signingKeyHex.empty() ? "" : s.signingKeyHex + "|");
}

std::string DownloadBlockOf(const PackSettings& s) {
  if (!s.hasDownload) return std::string();
  return "|" + s.downloadFolder + "|" + s.downloadFile + "|" + (s.noLocalCopy ? "1" : "0") + "|" +
         s.downloadTokenStored + "|" + s.downloadSize + "|" + (s.downloadSha256.empty() ? "" : s.downloadSha256 + "|");
}

bool FillDownloadFromPackage(PackSettings& s, std::string& error) {
  if (s.downloadPackage.empty()) return true;
  const FileStat st = StatPath(s.downloadPackage);
  if (!st.exists || st.isDir) {
    error = "[download] package: cannot read " + s.downloadPackage;
    return false;
  }
  Sha256Digest digest;
  if (!Sha256OfFile(s.downloadPackage, digest, error)) return false;
  const std::string size = IntToStr(st.size);
  if (!s.downloadSize.empty() && s.downloadSize != size) {
    error = "[download] size " + s.downloadSize + " differs from the package's " + size;
    return false;
  }
  s.downloadSize = size;
  s.downloadSha256 = HexOf(digest);
  if (s.downloadFile.empty()) s.downloadFile = BaseName(s.downloadPackage);
  return true;
}

bool CheckSetupSettings(const PackSettings& s, std::string& error) {
  if (!s.internetSetup) {
    // An agent starts no engine; a relaunching program runs the span set
    // beside it, whose launch entry counts.
    if (s.launchFile.empty() && !s.agent && !(s.flags & kFlagRelaunch))
      error = "the settings name no [launch] file: the setup would unpack its files and start nothing. "
              "Name the setup engine ([launch] file = SampleEngine.exe, see docs/ENGINE.md), or make it an "
              "internet setup ([trailer] internet-setup = 1)";
    return error.empty();
  }
  // The download block must carry the inner setup's SHA-256, and the web
  // setup refuses a download whose [download] token is not its own.
  if (s.downloadPackage.empty()) {
    error = "an internet setup needs [download] package = the inner setup it downloads (its size and SHA-256 "
            "go into the download block, its token is checked against this one)";
    return false;
  }
  const PackageDescriptor inner(s.downloadPackage);
  if (!inner.Trailer().MagicOk()) {
    error = "[download] package: " + s.downloadPackage + " is not a setup package";
    return false;
  }
  bool outerOk = false, innerOk = false;
  const std::string outer = DecodeToken(s.downloadTokenStored, &outerOk);
  const std::string innerStored = inner.DownloadToken(false);
  const std::string innerToken = DecodeToken(innerStored, &innerOk);
  if (!outerOk || s.downloadTokenStored.empty()) {
    error = "an internet setup needs a [download] token: the inner setup " + s.downloadPackage +
            (innerOk && !innerStored.empty() ? " carries \"" + innerToken + "\"" : " must carry the same one");
    return false;
  }
  if (innerStored.empty() || !innerOk) {
    error = "the inner setup " + s.downloadPackage + " carries no [download] token; the internet setup's is \"" +
            outer + "\": build the inner setup with [download] token = " + outer;
    return false;
  }
  if (innerToken != outer) {
    error = "the internet setup's [download] token \"" + outer + "\" differs from the inner setup's \"" + innerToken +
            "\" (" + s.downloadPackage + "): the download would be refused as \"Bad Secret Token!\"";
    return false;
  }
  return true;
}

bool FilesFromFolder(const std::string& folder, std::vector<InputFile>& files, std::string& error, bool followLinks) {
  std::vector<TreeFile> tree;
  if (!StatPath(folder).isDir) {
    error = "not a folder: " + folder;
    return false;
  }
  if (!ListTree(folder, tree, error, followLinks)) return false;
  files.clear();
  for (const TreeFile& f : tree) files.push_back({f.path, f.name});
  return true;
}

bool FilesFromList(const std::string& listPath, std::vector<InputFile>& files, std::string& error, bool followLinks) {
  std::string text;
  if (!ReadWholeFile(listPath, text, 1 << 26)) {
    error = "cannot read list file " + listPath;
    return false;
  }
  const std::string base = DirOf(listPath);
  files.clear();
  size_t at = 0, lineNo = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(at, end - at));
    at = end + 1;
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string source = line, name;
    const size_t arrow = line.find("=>");
    if (arrow != std::string::npos) {
      source = Trim(line.substr(0, arrow));
      name = Trim(line.substr(arrow + 2));
    }
    const bool absolute = !source.empty() && (source[0] == '/' || source[0] == '\\' ||
                                              (source.size() > 1 && source[1] == ':'));
    const std::string path = absolute || base.empty() ? source : base + kSep + source;
    if (name.empty()) name = BaseName(source);
    for (char& c : name)
      if (c == '/') c = '\\';
    const FileStat st = StatPath(path);
    if (!st.exists || st.isDir) {
      error = listPath + " line " + IntToStr(int64_t(lineNo)) + ": no such file " + path;
      return false;
    }
    if (!followLinks && IsSymbolicLink(path)) {
      error = listPath + " line " + IntToStr(int64_t(lineNo)) + ": symbolic link " + path +
              " (give --follow-links to pack what it points to)";
      return false;
    }
    files.push_back({path, name});
  }
  return true;
}

}  // namespace pack
