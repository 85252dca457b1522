// Starting a program or opening an address for the user at the desktop.
//
// The elevated agent must not hand its own token to what it starts there: a
// standard user at the keyboard would get an elevated browser or
// application. It asks the desktop's shell (Explorer) to start it instead,
// which runs it with the desktop user's own, unelevated token. Where there is
// no desktop shell to ask, nothing is started rather than started elevated.
#pragma once
#include <windows.h>

#include <string>

struct IShellDispatch2;

enum class DesktopStartWay {
  ThroughShell,  // handed to the desktop's shell, which starts it with its
                 // user's token (and tells that user itself when it cannot)
  OwnToken,      // this process is not elevated: started with its own token
  NoShell,       // elevated, and no desktop shell to ask: not started
  Refused,       // the shell call failed
};

struct [[nodiscard]] DesktopStart {
  DesktopStartWay way = DesktopStartWay::NoShell;
  const char* step = "";  // where it stopped, when not started
  long error = 0;         // the HRESULT or shell error of that step
  bool Started() const { return way == DesktopStartWay::ThroughShell || way == DesktopStartWay::OwnToken; }
};

// The desktop shell's dispatch object, or a failure and the step it failed
// at. On success *shell holds a reference the caller releases.
using FindDesktopShell = long (*)(IShellDispatch2** shell, const char** step);
long FindDesktopShellOfSession(IShellDispatch2** shell, const char** step);

// Starts target (a program file, a document or an address) with parameters
// (may be empty) in folder (empty: the shell's choice) and the show state.
DesktopStart StartForDesktopUser(const std::string& target, const std::string& parameters, const std::string& folder,
                                 int show, FindDesktopShell findShell = FindDesktopShellOfSession);

// "through the desktop shell" and the like, for logs.
std::string DesktopStartText(const DesktopStart& start);
