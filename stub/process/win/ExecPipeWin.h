// Runs a command line as a child with its standard output and error
// captured (ExecPipe).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "process/ExecPipe.h"

// True exactly when the child ran and exited with 0. Exit code 21 and the
// error text "<command line> --- <system text>" when it could not start.
// The output arrives converted from the OEM to the ANSI code page.
bool RunPiped(const std::string& command, const std::string& parameters, uint16_t showState, uint32_t& exitCode,
              std::string& output, std::string& errorText, int waitAfterMs);
