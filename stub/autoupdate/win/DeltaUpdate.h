// An update through a patch: the agent keeps the installed release in its
// expanded form (package/ExpandedSetup) and, when the release lists a patch
// for exactly that base, downloads the patch instead of the full setup,
// rebuilds the setup in its private download folder and holds it to the
// signed size and SHA-256 before anything runs from it. Whatever goes wrong
// leaves the full setup to the caller, in the same cycle, with the reason
// logged and shown.
#pragma once
#include <string>

#include "autoupdate/ReleaseInfo.h"
#include "autoupdate/win/HeldFile.h"
#include "autoupdate/win/UpdateAgent.h"
#include "autoupdate/win/UpdatePipeline.h"

// Why no rebuilt setup came: the release lists no patch (nothing logged),
// or the one listed could not be used (logged, the files it left removed).
enum class PatchUse { NoneOffered, NotUsable };
// The rebuilt setup, verified and held as Fetch gives a downloaded one.
[[nodiscard]] Result<VerifiedFile, PatchUse> FetchByPatch(UpdateAgent& agent, const VerifiedRelease& release,
                                                          const std::string& folder);

// After an installation: the installed setup's expanded form becomes the base
// of the next patch, replacing the one before (signed installations only).
void KeepDeltaBase(UpdateAgent& agent, HeldFile& installed);
