#include "net/TransferProgress.h"

#include <utility>

TProgBar::TProgBar(Callback callback, Pause pause) : callback_(std::move(callback)), pause_(pause) {}

TProgBar::~TProgBar() { Finish(); }

void TProgBar::Wait() {
  if (pause_) pause_(0);
}

void TProgBar::Init(int position, int maximum) {
  Wait();
  if (callback_) callback_(0, 0, maximum, position, 1, nullptr);
  Wait();
}

void TProgBar::Advance(int steps, const std::string& text) {
  Wait();
  if (callback_) callback_(1, steps, 0, 0, 0, text.c_str());
  Wait();
}

void TProgBar::Finish() {
  Wait();
  if (callback_) callback_(0, 0, 0, 0, 1, nullptr);
  Wait();
}
