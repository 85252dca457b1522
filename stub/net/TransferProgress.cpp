#include "net/TransferProgress.h"

TProgBar::TProgBar(TransferDisplay& display, Pause pause) : display_(display), pause_(pause) {}

void TProgBar::Wait() {
  if (pause_) pause_(0);
}

void TProgBar::Init(int position, int maximum) {
  Wait();
  display_.TransferStarted(position, maximum);
  Wait();
}

void TProgBar::Advance(int steps, const std::string& text) {
  Wait();
  display_.TransferAdvanced(steps, text);
  Wait();
}
