// A patch applied to files: the base and the patch mapped read-only, the
// rebuilt setup created new at the size the release gives and written
// through its own mapping (package/PatchApply).
#pragma once
#include <cstdint>
#include <string>

#include "foundation/Result.h"
#include "package/PatchApply.h"

Result<void, PatchFault> RebuildFromPatch(const std::string& basePath, const std::string& patchPath,
                                          const std::string& outPath, int64_t size);
