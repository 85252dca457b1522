#include "package/win/WindowTransferDisplay.h"

#include "package/win/SetupWindow.h"

void WindowTransferDisplay::TransferStarted(int position, int steps) {
  if (!window_) return;
  window_->Restart(steps);
  // Positions count from 1 at the start of a transfer.
  if (position > 1) window_->Advance(position - 1);
}

void WindowTransferDisplay::TransferAdvanced(int steps, const std::string&) {
  if (window_) window_->Advance(steps);
}
