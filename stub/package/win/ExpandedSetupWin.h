// The expanded form of a setup written to a file: aside under a name nobody
// else uses, then renamed over any earlier one, so a reader finds the old
// base or the new one whole, never half of one.
#pragma once
#include <string>

#include "foundation/Result.h"
#include "package/ExpandedSetup.h"
#include "package/PackageSource.h"

Result<int64_t, ExpandFault> WriteExpandedFile(PackageSource& setup, const std::string& path);

// The signed setup that brings an agent leaves its own expanded form beside
// the agent copy in directory, so that the first update can be a patch already.
// Traced; a setup that cannot leave one installs as before.
void KeepFirstDeltaBase(const std::string& package, const std::string& directory, const std::string& agentName);
