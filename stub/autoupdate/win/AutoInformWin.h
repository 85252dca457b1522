// The auto-inform notice: fetch the inform file of a release, check that it
// is ours and show its message (or open its address).
#pragma once

#include "autoupdate/win/UpdateAgent.h"

bool PerformAutoInform(UpdateAgent& agent, const VerifiedRelease& release);
