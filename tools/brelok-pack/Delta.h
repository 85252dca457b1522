// Patches between releases: each earlier setup and the new one in their
// expanded form (package/ExpandedSetup), the new one compressed as one zstd
// frame with the earlier one as its prefix. The agent that kept the earlier
// release's expanded form rebuilds the new one from it (package/PatchApply).
#pragma once
#include <string>
#include <vector>

#include "autoupdate/DeltaList.h"

namespace pack {

// The expanded form of the setup at path, in memory.
bool ExpandedSetupOf(const std::string& path, std::string& expanded, std::string& error);

// A zstd frame that rebuilds target from base, compressed at level with
// long-distance matching over base and target both.
bool MakePatch(const std::string& base, const std::string& target, int level, std::string& patch,
               std::string& error);

// For each earlier setup, a patch beside setupPath that rebuilds its expanded
// form, written aside and renamed into place; named after the setup and the
// base. entries says what each one is, in order; written the files made.
bool WriteDeltas(const std::string& setupPath, const std::vector<std::string>& previous, int level,
                 std::vector<DeltaEntry>& entries, std::vector<std::string>& written, std::string& error);

}  // namespace pack
