/*
 * Supplies the system-dependent half of the clock, date and number helpers: a millisecond clock
 * from the performance counter, waits that keep the calling thread's messages flowing, the local
 * date-time, and wrappers that fill in the user's locale separators before calling the portable
 * formatting functions. TickMs sets the deadlines of both waits. YieldX and
 * WaitForObjectsWithMessages both put back a WM_QUIT they removed, so an outer message loop still
 * ends.
 */
#include "foundation/win/ClockAndLocale.h"

#include "foundation/Calendar.h"
#include "foundation/ExactDecimal.h"
#include "foundation/Text.h"

namespace {

char LocaleChar(LCTYPE type, char fallback) {
  char text[8] = {};
  // GetLocaleInfoA counts the terminating zero, so a result below 2 means a failure or an empty
  // value and gives the fallback; of a longer separator only the first character is kept.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, text, sizeof text) < 2) return fallback;
  return text[0];
}

// 0.0 marks a missing or unusable counter. Example: a frequency of 10,000,000 gives 0.0001, so a
// count of 50,000,000 reads as 5000 ms.
double CounterToMsFactor() {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0.0;
  return 1000.0 / double(frequency.QuadPart);
}

}  // namespace

int64_t TickMs() {
  // Computed on the first call and kept; without a counter every call falls back to GetTickCount.
  static const double factor = CounterToMsFactor();
  LARGE_INTEGER counter;
  if (factor == 0.0 || !QueryPerformanceCounter(&counter)) return int64_t(GetTickCount());
  return int64_t(double(counter.QuadPart) * factor);
}

void YieldX(int ms) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Sleep(0) still gives up the rest of the time slice; only a negative ms skips sleeping.
  if (ms >= 0) Sleep(DWORD(ms));
}

void WaitWithMessages(int slice, int ms) {
  // Default slice: ms / 10 clamped to 1..25, so 100 ms gives 10, 5 ms gives 1 and 1000 ms gives
  // 25. The do-while runs at least once and may overrun the deadline by up to one slice.
  if (slice <= 0) slice = int(EnsureRange64(ms / 10, 1, 25));
  const int64_t deadline = TickMs() + ms;
  do {
    YieldX(slice);
  } while (TickMs() < deadline);
}

int WaitForObjectsWithMessages(const HANDLE* handles, int count, int64_t ms) {
  const int64_t deadline = TickMs() + ms;
  bool quit = false;
  WPARAM quitCode = 0;
  int result = -1;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Posted again only at the end: a pending quit would wake every wait
      // at once.
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // A negative ms waits without limit; once the deadline has passed, the wait is made with 0 and
    // only polls.
    const int64_t left = ms < 0 ? int64_t(INFINITE) : deadline - TickMs();
    const DWORD woken = MsgWaitForMultipleObjects(DWORD(count), handles, FALSE, left > 0 ? DWORD(left) : 0,
                                                  QS_ALLINPUT);
    // A value below WAIT_OBJECT_0 + count names the signalled handle.
    if (woken < WAIT_OBJECT_0 + DWORD(count)) {
      result = int(woken - WAIT_OBJECT_0);
      break;
    }
    // WAIT_OBJECT_0 + count means new input, so the loop pumps again, and a timeout with time
    // still left also loops. A timeout at the deadline, WAIT_FAILED or an abandoned wait ends the
    // loop with -1.
    if (woken != WAIT_OBJECT_0 + DWORD(count) && (woken != WAIT_TIMEOUT || left <= 0)) break;
  }
  // Only now is WM_QUIT posted back, with the code of the last one removed.
  if (quit) PostQuitMessage(int(quitCode));
  return result;
}

DateSeparators UserDateSeparators() {
  DateSeparators separators;
  separators.date = LocaleChar(LOCALE_SDATE, '/');
  separators.time = LocaleChar(LOCALE_STIME, ':');
  return separators;
}

char UserDecimalSeparator() { return LocaleChar(LOCALE_SDECIMAL, '.'); }

namespace {

DateTimeParts PartsOf(const SYSTEMTIME& time) {
  DateTimeParts p;
  p.year = time.wYear;
  p.month = time.wMonth;
  p.day = time.wDay;
  p.hour = time.wHour;
  p.minute = time.wMinute;
  p.second = time.wSecond;
  p.millisecond = time.wMilliseconds;
  return p;
}

}  // namespace

double NowDateTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  double value = 0.0;
  // If EncodeDateTime rejects the parts, value stays 0.0 and that is returned.
  EncodeDateTime(PartsOf(now), value);
  return value;
}

uint32_t SystemTimeToFileDate(const SYSTEMTIME& time) {
  double value = 0.0;
  // A record EncodeDateTime rejects gives 0 instead of a packed date.
  return EncodeDateTime(PartsOf(time), value) ? DateTimeToFileDate(value) : 0;
}

double ValidDateTime(double dateTime) {
  // -1.0 stands for now: only then is the current date-time passed as the second argument,
  // otherwise 0.0.
  return ValidDateTime(dateTime, dateTime == -1.0 ? NowDateTime() : 0.0);
}

std::string DateTimeText(const std::string& separator, double dateTime) {
  return DateTimeText(separator, dateTime, UserDateSeparators());
}

std::string StampText(double dateTime) { return StampText(dateTime, UserDateSeparators()); }

std::string FloatText(double value, int decimals, Zeros zeros) {
  return FloatText(value, decimals, zeros, UserDecimalSeparator());
}
