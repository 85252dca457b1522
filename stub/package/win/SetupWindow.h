// What the setup flow and the update agent need of the launcher window:
// handle, label, showing, and the bars an extraction or a transfer moves.
#pragma once
#include <windows.h>

#include <string>

#include "package/Extraction.h"

class SetupWindow : public ExtractProgress {
 public:
  virtual HWND Handle() = 0;
  virtual void SetLabel(const std::string& text, const std::string& face, int charset, int size) = 0;
  virtual void Show(bool visible) = 0;
  // Waits, dispatching messages, until the shown window has been visible for
  // its minimum display time; returns at once when it is hidden.
  virtual void WaitUntilSeen() = 0;
  virtual void ShowActivityBar() = 0;
  // Moves the bar on by several steps at once.
  virtual void Advance(int steps) = 0;

 protected:
  ~SetupWindow() = default;
};
