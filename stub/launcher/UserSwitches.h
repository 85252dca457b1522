// The switches a user may give a setup, and the text that /? shows.
#pragma once
#include <string>

// The setup's own switches; every other switch is passed to the setup engine.
constexpr char kUsageText[] =
    "Switches of this setup:<P>"
    "/S - silent: the setup shows no window and asks nothing; passed to the setup engine too.<P>"
    "/hide - the setup shows no window and asks nothing.<P>"
    "/lang=CODE - passed to the setup engine, which picks its language by it.<P>"
    "/log=FILE - the setup's trace is appended to FILE.<P>"
    "/? - shows this text.<P>"
    "Every other switch is passed to the setup engine unchanged.";

// Whether the command-line tail asks for the usage text (/? anywhere).
bool AsksForUsage(const std::string& tail);
// /S or /hide: nothing shown, nothing asked.
bool WantsNoWindow(const std::string& tail);
