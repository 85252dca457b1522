// A transfer's progress shown on the bars of the setup window: a start
// restarts them at the position it gives, so a resumed download starts
// part-way; an advance moves them on by its steps.
#pragma once
#include <string>

#include "net/TransferProgress.h"

class SetupWindow;

class WindowTransferDisplay final : public TransferDisplay {
 public:
  // Without a window nothing is shown.
  explicit WindowTransferDisplay(SetupWindow* window) : window_(window) {}

  void TransferStarted(int position, int steps) override;
  void TransferAdvanced(int steps, const std::string& text) override;

 private:
  SetupWindow* window_;
};
