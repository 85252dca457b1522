// Progress text of a transfer: amounts so far and in total, and a rate
// averaged over the last five steps (the bytes between two progress
// updates), refreshed at most twice a second.
#pragma once
#include <cstdint>
#include <string>

// The unit the amounts are shown in.
enum class RateUnit { Bytes, Kilobytes, Megabytes };

class BytesRate {
 public:
  // Millisecond tick count; the Windows layer passes the system's.
  using Clock = uint32_t (*)();
  static constexpr int kWindow = 5;

  BytesRate(RateUnit unit, Clock clock);
  void Reset();
  // The rate text for one more chunk: kilobytes per second with two
  // decimals, computed from the fifth chunk on and at most every 500 ms;
  // the previous text otherwise ("" at first).
  std::string Rate(uint32_t chunkSize);
  std::string ProgressText(uint32_t total, uint32_t done, uint32_t chunkSize);

  // Window shift: w[1..4] move to w[0..3], the value goes to w[4].
  // Mode 0 gives value - w[0] (after the move), mode 1 w[1] + ... + w[4].
  static uint32_t Shift(uint32_t (&window)[kWindow], int mode, uint32_t value);

 private:
  Clock clock_;
  RateUnit unit_;
  uint32_t ticks_[kWindow];
  uint32_t bytes_[kWindow];
  std::string rateText_;
  uint32_t lastRateTime_ = 0;
};
