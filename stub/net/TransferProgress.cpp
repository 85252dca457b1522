/*
 * Forwards each start and advance report to the display, with a zero-millisecond pause before and
 * after it; a null pause leaves only the reports.
 */
#include "net/TransferProgress.h"

ProgressDispatcher::ProgressDispatcher(TransferDisplay& display, Pause pause) : display_(display), pause_(pause) {}

void ProgressDispatcher::Wait() {
  if (pause_) pause_(0);
}

void ProgressDispatcher::Init(int position, int maximum) {
  Wait();
  display_.TransferStarted(position, maximum);
  Wait();
}

void ProgressDispatcher::Advance(int steps, const std::string& text) {
  Wait();
  display_.TransferAdvanced(steps, text);
  Wait();
}
