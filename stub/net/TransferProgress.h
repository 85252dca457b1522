// TransferProgress (class TProgBar, the name callers know; formerly
// BProgBar): the progress dispatcher of a transfer: initialise, step, finish and
// caption events go to the sink it is bound to, with pauses around them
// that let the thread's window messages through.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class TProgBar {
 public:
  enum Kind { kInit = 1, kStep = 2, kFinish = 3, kCaption = 5 };
  // (p1, p2, p3, p4, p5, p6): p1 0 is a set-up (p3 maximum, p4 position,
  // p5 step size), 1 an advance by p2 steps; p6 is the step text or nullptr.
  using Callback = std::function<void(int, int, int, int, int, const char*)>;
  using Event = std::function<void(TProgBar*, int kind, int a, int b, const std::string& text)>;
  // Every pause, 0 ms included, must dispatch pending messages at least once.
  using Pause = void (*)(int ms);

  TProgBar(Callback callback, Pause pause);
  ~TProgBar();
  TProgBar(const TProgBar&) = delete;
  TProgBar& operator=(const TProgBar&) = delete;

  void Reset();
  void Init(int position, int maximum);
  void Step(const std::string& text) { Advance(1, text); }
  // Several steps at once, as one event (a = steps).
  void Advance(int steps, const std::string& text);
  void Finish(int pauseBefore, int pauseAfter);
  void Caption(const std::string& text);

  // Optional sink taking precedence over the callback.
  Event event;
  int initDelayBefore = 0, initDelayAfter = 0;
  int stepDelayBefore = 0, stepDelayAfter = 0;
  int finishDelayBefore = 0, finishDelayAfter = 0;
  bool spare = false;
  // Read by the download loop after every chunk: set, the transfer ends.
  bool stopRequest = false;

 private:
  void Dispatch(int kind, int a, int b, const std::string& text);
  void Wait(int ms);

  Callback callback_;
  Pause pause_;
};
