#include "net/TransferProgress.h"

#include <utility>

TProgBar::TProgBar(Callback callback, Pause pause) : callback_(std::move(callback)), pause_(pause) { Reset(); }

TProgBar::~TProgBar() { Finish(0, 0); }

void TProgBar::Reset() {
  initDelayBefore = initDelayAfter = stepDelayBefore = stepDelayAfter = finishDelayBefore = finishDelayAfter = 0;
  spare = false;
  stopRequest = false;
}

void TProgBar::Wait(int ms) {
  if (pause_) pause_(ms);
}

void TProgBar::Dispatch(int kind, int a, int b, const std::string& text) {
  if (event) {
    event(this, kind, a, b, text);
    return;
  }
  if (!callback_) return;
  switch (kind) {
    case kInit: callback_(0, 0, b, a, 1, nullptr); break;
    case kStep: callback_(1, a, 0, 0, 0, text.c_str()); break;
    case kFinish: callback_(0, 0, 0, 0, 1, nullptr); break;
    default: break;  // a caption is not the callback's business
  }
}

void TProgBar::Init(int position, int maximum) {
  Wait(initDelayBefore);
  Dispatch(kInit, position, maximum, "");
  Wait(initDelayAfter);
}

void TProgBar::Advance(int steps, const std::string& text) {
  Wait(stepDelayBefore);
  Dispatch(kStep, steps, 0, text);
  Wait(stepDelayAfter);
}

void TProgBar::Finish(int pauseBefore, int pauseAfter) {
  Wait(pauseBefore);
  Wait(finishDelayBefore);
  Dispatch(kFinish, 0, 0, "");
  Wait(finishDelayAfter);
  Wait(pauseAfter);
}

void TProgBar::Caption(const std::string& text) {
  Dispatch(kCaption, 0, 0, text);
  Wait(0);
}
