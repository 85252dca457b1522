// Run-mode decision of a start of the program.
#pragma once

// Picks the run mode and runs it; returns when the process may end.
void DoRunStubWin();
// The exit code the process ends with (the setup engine's, once it ran).
unsigned long StubExitCode();
