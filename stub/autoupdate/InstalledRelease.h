// The installed release as the agent holds it: the .original file (written
// by the setup engine, and by the agent for its times) read once into a
// value. Missing keys read as their defaults.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/IniText.h"

struct InstalledRelease {
  // [OriginalSetup]
  int64_t probeInterval = 0, probeLast = 0, reAskInterval = 0, reAskLast = 0;
  int64_t version = 0, stamp = 0;
  int64_t maxBackgroundRate = -1;  // KB/s of background downloads; -1 when not set
  std::string programName;
  // [Directories], [UnInstall]
  std::string targetDir, sharedDir, auxiliaryDir, startUpLink, checkLink;
  // [MsgBox]
  std::string buttonTexts, errorCaption, confirmCaption, attentionCaption, fontName;
  int64_t charSet = 0, fontSize = 8;
  // [AutoUpdate]: the texts s2 ... s35.
  std::vector<IniSection> sections;

  // A text of section AutoUpdate, or fallback.
  std::string Text(const std::string& key, const std::string& fallback) const;
  // The same with the agent's default for the texts that have one.
  std::string Text(const std::string& key) const;
};
InstalledRelease InstalledReleaseFrom(const std::string& text);

// The defaults the agent uses for the texts that have one ("" for others).
std::string AutoUpdateDefault(const std::string& key);
