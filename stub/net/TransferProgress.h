// TransferProgress (class ProgressDispatcher; formerly
// BProgBar): what a transfer reports as it goes, passed on to the display a
// layer above gives it, with a pause around every report that lets the
// thread's window messages through.
#pragma once
#include <string>

// Whoever shows a transfer's progress; the layers above implement it.
class TransferDisplay {
 public:
  // The transfer starts at step `position` of `steps`: 1 at the very start,
  // further on when a partial file is continued.
  virtual void TransferStarted(int position, int steps) = 0;
  // It moved on by `steps`; `text` tells the bytes so far and the rate.
  virtual void TransferAdvanced(int steps, const std::string& text) = 0;

 protected:
  ~TransferDisplay() = default;
};

class ProgressDispatcher {
 public:
  // Every pause, 0 ms included, must dispatch pending messages at least once.
  using Pause = void (*)(int ms);

  ProgressDispatcher(TransferDisplay& display, Pause pause);
  ProgressDispatcher(const ProgressDispatcher&) = delete;
  ProgressDispatcher& operator=(const ProgressDispatcher&) = delete;

  void Init(int position, int maximum);
  // Several steps at once, as one report.
  void Advance(int steps, const std::string& text);

 private:
  // Lets the thread's messages through around every report.
  void Wait();

  TransferDisplay& display_;
  Pause pause_;
};
