// The installed release as the agent holds it: the .original file (written
// by the setup engine, and by the agent for its times) read once into a
// value. Missing or empty keys read as their defaults.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/IniText.h"

class InstalledRelease {
 public:
  explicit InstalledRelease(std::vector<IniSection> sections) : sections_(std::move(sections)) {}

  // [OriginalSetup]
  int64_t ProbeInterval() const { return Number("ProbeSecondsInterval", 0); }
  int64_t ProbeLast() const { return Number("ProbeSecondsLast", 0); }
  int64_t ReAskInterval() const { return Number("ReAskSecondsInterval", 0); }
  int64_t ReAskLast() const { return Number("ReAskSecondsLast", 0); }
  int64_t Version() const { return Number("VersionOriginal", 0); }
  int64_t Stamp() const { return Number("Stamp", 0); }
  // KB/s of background downloads; -1 when not set.
  int64_t MaxBackgroundRate() const { return Number("MaxBackgroundRate", -1); }
  std::string ProgramName() const { return IniValue(sections_, "OriginalSetup", "ProgramName"); }
  // IssuedAt of the newest information file verified here (UTC text): an
  // older file is a replay.
  std::string KeptIssuedAt() const { return IniValue(sections_, "OriginalSetup", "IssuedAt"); }
  // Any other [OriginalSetup] value the agent keeps there.
  std::string OriginalSetupValue(const char* key) const { return IniValue(sections_, "OriginalSetup", key); }
  // [Directories], [UnInstall]
  std::string TargetDir() const { return IniValue(sections_, "Directories", "TargetDir"); }
  std::string SharedDir() const { return IniValue(sections_, "Directories", "SharedDir"); }
  std::string AuxiliaryDir() const { return IniValue(sections_, "Directories", "AuxiliaryDir"); }
  std::string StartUpLink() const { return IniValue(sections_, "UnInstall", "StartUpLink"); }
  std::string CheckLink() const { return IniValue(sections_, "UnInstall", "CheckforNewUpdateLink"); }
  // [MsgBox]
  std::string ButtonTexts() const;
  std::string ErrorCaption() const { return IniValue(sections_, "MsgBox", "Error", "Error"); }
  std::string ConfirmCaption() const { return IniValue(sections_, "MsgBox", "Confirm", "Confirm"); }
  std::string AttentionCaption() const { return IniValue(sections_, "MsgBox", "Attention", "Attention"); }
  std::string FontName() const { return IniValue(sections_, "MsgBox", "FontName", "Tahoma"); }
  int64_t CharSet() const { return IniInt(sections_, "MsgBox", "CharSet", 0); }
  int64_t FontSize() const { return IniInt(sections_, "MsgBox", "FontSize", 8); }
  // [AutoUpdate]: a text s2 ... s35, or fallback.
  std::string Text(const char* key, const char* fallback) const;
  // The same with the agent's default for the texts that have one.
  std::string Text(const char* key) const;

 private:
  int64_t Number(const char* key, int64_t fallback) const { return IniInt(sections_, "OriginalSetup", key, fallback); }
  std::vector<IniSection> sections_;
};
InstalledRelease InstalledReleaseFrom(const std::string& text);

// The defaults the agent uses for the texts that have one ("" for others).
const char* AutoUpdateDefault(const char* key);
