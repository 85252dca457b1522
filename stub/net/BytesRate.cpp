/*
 * Keeps two five-slot sliding windows, one of tick times and one of chunk sizes, and turns them
 * into a kilobytes-per-second text. ProgressText appends that text after the done/total amounts,
 * and each ProgressText call moves both windows on through Rate.
 */
#include "net/BytesRate.h"

#include "foundation/ExactDecimal.h"
#include "foundation/Text.h"

BytesRate::BytesRate(RateUnit unit, Clock clock) : clock_(clock), unit_(unit) {
  Reset();
}

void BytesRate::Reset() {
  for (int i = 0; i < kWindow; ++i) ticks_[i] = bytes_[i] = 0;
  rateText_.clear();
  lastRateTime_ = 0;
}

uint32_t BytesRate::Shift(uint32_t (&w)[kWindow], int mode, uint32_t value) {
  for (int i = 0; i + 1 < kWindow; ++i) w[i] = w[i + 1];
  w[kWindow - 1] = value;
  // After the move, w[0] is the tick from four calls back, so dt spans the same four chunks that
  // mode 1 adds up.
  if (mode == 0) return value - w[0];
  return w[1] + w[2] + w[3] + w[4];
}

std::string BytesRate::Rate(uint32_t chunkSize) {
  const uint32_t now = clock_ ? clock_() : 0;
  const uint32_t dt = Shift(ticks_, 0, now);
  const uint32_t bytes = Shift(bytes_, 1, chunkSize);
  // ticks_[0] stays 0 until five calls have filled the window, and stays 0 for good without a
  // clock; unsigned differences survive tick wrap-round. Example: 40960 bytes over 2000 ms give
  // 20.00.
  if (ticks_[0] != 0 && dt != 0 && uint32_t(now - lastRateTime_) > 500) {
    lastRateTime_ = now;
    const double rate = double(bytes) / (double(dt) / 1000.0) / 1024.0;
    rateText_ = FloatText(rate, 2, Zeros::Keep, '.');
  }
  return rateText_;
}

std::string BytesRate::ProgressText(uint32_t total, uint32_t done, uint32_t chunkSize) {
  std::string text;
  if (unit_ == RateUnit::Megabytes) {
    text = SizeTextMB(Thousands::Grouped, 1, done) + "/" + SizeTextMB(Thousands::Grouped, 1, total) + " MB";
  } else if (unit_ == RateUnit::Kilobytes) {
    text = SizeTextKB(Thousands::Grouped, 1, done) + "/" + SizeTextKB(Thousands::Grouped, 1, total) + " KB";
  } else {
    text = IntToStr(done) + "/" + IntToStr(total) + " BytesArr";
  }
  const std::string rate = Rate(chunkSize);
  if (!rate.empty()) text += "   -   " + rate + " KB/Sec";
  return text;
}
