// TransferProgress (class TProgBar, the name callers know; formerly
// BProgBar): the progress dispatcher of a transfer: initialise, step and
// finish events go to the callback it is bound to, with pauses around them
// that let the thread's window messages through.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class TProgBar {
 public:
  // (p1, p2, p3, p4, p5, p6): p1 0 is a set-up (p3 maximum, p4 position,
  // p5 step size), 1 an advance by p2 steps; p6 is the step text or nullptr.
  using Callback = std::function<void(int, int, int, int, int, const char*)>;
  // Every pause, 0 ms included, must dispatch pending messages at least once.
  using Pause = void (*)(int ms);

  TProgBar(Callback callback, Pause pause);
  ~TProgBar();
  TProgBar(const TProgBar&) = delete;
  TProgBar& operator=(const TProgBar&) = delete;

  void Init(int position, int maximum);
  // Several steps at once, as one event.
  void Advance(int steps, const std::string& text);

 private:
  void Finish();
  // Lets the thread's messages through around every event.
  void Wait();

  Callback callback_;
  Pause pause_;
};
