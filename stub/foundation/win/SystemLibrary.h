// Libraries the program loads while it runs. The program runs elevated from
// folders a user can write (downloads, %TEMP%): a library found by the usual
// search there would run with our rights, so every library that is not one
// of the system's KnownDLLs is loaded by its full System32 path.
#pragma once
#include <windows.h>

// Limits the default search of every later load to System32
// (SetDefaultDllDirectories, bound by name; SetDllDirectory("") where that is
// missing). The program calls it first thing (StartUp); calling it again
// does nothing.
void RestrictDllSearch();

// Loads <System32>\name with the system's file-error box suppressed (the
// previous error mode is restored); its own imports are searched there too.
// Null when the library or the system folder is missing.
HMODULE LoadSystemLibrary(const char* name);

// An entry of a System32 library, or null.
FARPROC GetDllProc(const char* library, const char* entry);

// The same, typed: SystemProc<Fn>("version.dll", "VerQueryValueA").
template <typename Fn>
Fn SystemProc(const char* library, const char* entry) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetDllProc(library, entry)));
}

// The libraries loaded at start-up; they stay loaded. Calling it again does nothing.
void LoadStartupLibraries();
