#include "autoupdate/InstalledRelease.h"

#include "autoupdate/UpdateSettings.h"
#include "foundation/Text.h"

namespace {
const char kOriginalSetup[] = "OriginalSetup";
}  // namespace

std::string InstalledRelease::Text(const std::string& key, const std::string& fallback) const {
  return IniValue(sections, "AutoUpdate", key, fallback);
}

std::string InstalledRelease::Text(const std::string& key) const { return Text(key, AutoUpdateDefault(key)); }

InstalledRelease InstalledReleaseFrom(const std::string& text) {
  InstalledRelease r;
  r.sections = ParseIniText(text);
  const auto& s = r.sections;
  r.probeInterval = IniInt(s, kOriginalSetup, "ProbeSecondsInterval", 0);
  r.probeLast = IniInt(s, kOriginalSetup, "ProbeSecondsLast", 0);
  r.reAskInterval = IniInt(s, kOriginalSetup, "ReAskSecondsInterval", 0);
  r.reAskLast = IniInt(s, kOriginalSetup, "ReAskSecondsLast", 0);
  r.version = IniInt(s, kOriginalSetup, "VersionOriginal", 0);
  r.stamp = IniInt(s, kOriginalSetup, "Stamp", 0);
  r.maxBackgroundRate = IniInt(s, kOriginalSetup, "MaxBackgroundRate", -1);
  r.programName = IniValue(s, kOriginalSetup, "ProgramName");
  r.targetDir = IniValue(s, "Directories", "TargetDir");
  r.sharedDir = IniValue(s, "Directories", "SharedDir");
  r.auxiliaryDir = IniValue(s, "Directories", "AuxiliaryDir");
  r.startUpLink = IniValue(s, "UnInstall", "StartUpLink");
  r.checkLink = IniValue(s, "UnInstall", "CheckforNewUpdateLink");
  r.buttonTexts = IniValue(s, "MsgBox", "BtnText", kDefaultButtonTexts);
  r.errorCaption = IniValue(s, "MsgBox", "Error", "Error");
  r.confirmCaption = IniValue(s, "MsgBox", "Confirm", "Confirm");
  r.attentionCaption = IniValue(s, "MsgBox", "Attention", "Attention");
  r.fontName = IniValue(s, "MsgBox", "FontName", "Tahoma");
  r.charSet = IniInt(s, "MsgBox", "CharSet", 0);
  r.fontSize = IniInt(s, "MsgBox", "FontSize", 8);
  return r;
}

std::string AutoUpdateDefault(const std::string& key) {
  static const struct {
    const char* key;
    const char* text;
  } kDefaults[] = {
      {"s3", "File Download Aborted!"},   {"s4", "File not Found!"},         {"s5", "Unable to Download File!"},
      {"s31", "Downloading INFO File..."}, {"s32", "Downloading UPDATE File..."},
      {"s33", "Downloading INFORM File..."}, {"s34", "New Version"},          {"s35", "Download"},
  };
  for (const auto& d : kDefaults) {
    if (SameText(key, d.key)) return d.text;
  }
  return "";
}
