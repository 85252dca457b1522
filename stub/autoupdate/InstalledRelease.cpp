/*
 * Reads texts from the parsed INI sections of an installed release, using built-in English
 * defaults for the AutoUpdate keys listed here.
 */
#include "autoupdate/InstalledRelease.h"

#include "autoupdate/UpdateSettings.h"
#include "foundation/Text.h"

std::string InstalledRelease::ButtonTexts() const { return IniValue(sections_, "MsgBox", "BtnText", kDefaultButtonTexts); }

std::string InstalledRelease::Text(const char* key, const char* fallback) const {
  return IniValue(sections_, "AutoUpdate", key, fallback);
}

// Without an explicit fallback the default table answers, and a key it does not list gives an
// empty string.
std::string InstalledRelease::Text(const char* key) const { return Text(key, AutoUpdateDefault(key)); }

InstalledRelease InstalledReleaseFrom(const std::string& text) { return InstalledRelease(ParseIniText(text)); }

const char* AutoUpdateDefault(const char* key) {
  static const struct {
    const char* key;
    const char* text;
  } kDefaults[] = {
      {"s3", "File Download Aborted!"},   {"s4", "File not Found!"},         {"s5", "Unable to Download File!"},
      {"s31", "Downloading INFO File..."}, {"s32", "Downloading UPDATE File..."},
      {"s33", "Downloading INFORM File..."}, {"s34", "New Version"},          {"s35", "Download"},
  };
  for (const auto& d : kDefaults) {
    // A linear search over the eight entries, in which the first matching key wins.
    if (SameText(key, d.key)) return d.text;
  }
  return "";
}
