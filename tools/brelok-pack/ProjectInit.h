// "brelok-pack init": the files of a new project, so that a vendor starts
// from a settings file with every key explained, the sample setup engine,
// a key pair and the next commands written down.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Result.h"

namespace pack {

struct InitOptions {
  std::string dir;         // new or empty
  std::string name;        // letters, digits, "-" and "_"
  bool perUser = false;
  std::string engine;      // SampleEngine.exe to copy into app/ ("" : none found)
  std::string stub;        // the setup program the README names ("" : none found)
  uint64_t seed = 0;       // for the package token
};

// Writes the project; the written paths in order.
Result<std::vector<std::string>> InitProject(const InitOptions& options);
// The settings file of a new project: every key, commented, defaults filled.
std::string ProjectSettingsText(const std::string& name, bool perUser, const std::string& token);
// The first of candidates that exists as a file, "" when none does.
std::string FirstExisting(const std::vector<std::string>& candidates);
// The folder of the running program ("" when unknown).
std::string ProgramFolder(const char* argv0);

}  // namespace pack
