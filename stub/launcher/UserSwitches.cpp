/*
 * Looks for the usage switch and the two no-window switches in the command-line tail.
 */
#include "launcher/UserSwitches.h"

#include "foundation/Switches.h"

bool AsksForUsage(const std::string& tail) { return ParamPresent(tail, "/?"); }

bool WantsNoWindow(const std::string& tail) { return ParamPresent(tail, "/S") || ParamPresent(tail, "/hide"); }
