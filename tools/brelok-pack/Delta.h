// Patches between releases: each earlier setup and the new one in their
// expanded form (package/ExpandedSetup), the new one compressed as one zstd
// frame with the earlier one as its prefix. The agent that kept the earlier
// release's expanded form rebuilds the new one from it (package/PatchApply).
#pragma once
#include <string>
#include <vector>

#include "autoupdate/DeltaList.h"
#include "foundation/Result.h"

namespace pack {

// The expanded form of the setup at path, in memory.
Result<std::string> ExpandedSetupOf(const std::string& path);

// A zstd frame that rebuilds target from base, compressed at level with
// long-distance matching over base and target both.
Result<std::string> MakePatch(const std::string& base, const std::string& target, int level);

// A patch written beside the new setup, and what the information file says
// of it.
struct Delta {
  DeltaEntry entry;
  std::string path;
};
// For each earlier setup, in order, a patch beside setupPath that rebuilds
// its expanded form, named after the setup and the base.
Result<std::vector<Delta>> WriteDeltas(const std::string& setupPath, const std::vector<std::string>& previous,
                                       int level);

}  // namespace pack
