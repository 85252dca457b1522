#include "foundation/Calendar.h"
#include "foundation/ExactDecimal.h"
#include "foundation/win/ClockAndLocale.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr UINT kPing = WM_APP + 1;

LONG g_pings = 0;

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kPing) {
    InterlockedIncrement(&g_pings);
    return 1;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A message-only window on the test's thread that counts kPing.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "BrelokPumpTest";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowA("BrelokPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    g_pings = 0;
  }
  void TearDown() override { DestroyWindow(hwnd_); }

  HWND hwnd_ = nullptr;
};

struct SendJob {
  HWND hwnd;
  BOOL answered;
};

// Sends kPing from another thread after 50 ms; a sent message is handled
// only while the window's thread dispatches, so the send times out unless
// the waiting thread keeps its queue serviced.
DWORD WINAPI SendPingLater(LPVOID param) {
  auto* job = static_cast<SendJob*>(param);
  Sleep(50);
  DWORD_PTR result = 0;
  job->answered = SendMessageTimeoutA(job->hwnd, kPing, 0, 0, SMTO_NORMAL, 150, &result) != 0 && result == 1;
  return 0;
}

bool AnsweredWhile(HWND hwnd, void (*wait)()) {
  SendJob job = {hwnd, FALSE};
  HANDLE thread = CreateThread(nullptr, 0, SendPingLater, &job, 0, nullptr);
  wait();
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.answered != FALSE;
}

}  // namespace

TEST(TickMs, FollowsTheClock) {
  const int64_t t0 = TickMs();
  Sleep(120);
  const int64_t elapsed = TickMs() - t0;
  EXPECT_GE(elapsed, 100);
  EXPECT_LT(elapsed, 2000);
}

TEST_F(PumpTest, WaitWithMessagesKeepsAnsweringMessages) {
  const int64_t t0 = TickMs();
  EXPECT_TRUE(AnsweredWhile(hwnd_, [] { WaitWithMessages(10, 400); }));
  EXPECT_GE(TickMs() - t0, 395);
  EXPECT_EQ(g_pings, 1);
  // The same wait without dispatching leaves the sender unanswered.
  EXPECT_FALSE(AnsweredWhile(hwnd_, [] { Sleep(400); }));
  YieldX(0);  // lets the abandoned send through before the window goes
}

TEST_F(PumpTest, YieldDispatchesWhatIsWaiting) {
  for (int i = 0; i < 3; ++i) PostMessageA(hwnd_, kPing, 0, 0);
  YieldX(0);
  EXPECT_EQ(g_pings, 3);
  PostMessageA(hwnd_, kPing, 0, 0);
  WaitWithMessages(0, 0);  // at least one round even for no time at all
  EXPECT_EQ(g_pings, 4);
}

TEST_F(PumpTest, QuitMessageSurvivesTheYield) {
  PostQuitMessage(7);
  PostMessageA(hwnd_, kPing, 0, 0);
  YieldX(0);
  EXPECT_EQ(g_pings, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

struct SignalJob {
  HANDLE event;
  HWND hwnd;
  BOOL answered;
};

// Pings the window (answered only while its thread dispatches), then sets
// the event.
DWORD WINAPI PingThenSignal(LPVOID param) {
  auto* job = static_cast<SignalJob*>(param);
  Sleep(50);
  DWORD_PTR result = 0;
  job->answered = SendMessageTimeoutA(job->hwnd, kPing, 0, 0, SMTO_NORMAL, 5000, &result) != 0 && result == 1;
  SetEvent(job->event);
  return 0;
}

TEST_F(PumpTest, WaitForObjectsEndsWithTheHandleAndAnswersMeanwhile) {
  SignalJob job = {CreateEventA(nullptr, TRUE, FALSE, nullptr), hwnd_, FALSE};
  ASSERT_NE(job.event, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE handles[2] = {never, job.event};
  HANDLE thread = CreateThread(nullptr, 0, PingThenSignal, &job, 0, nullptr);
  const int64_t t0 = TickMs();
  EXPECT_EQ(WaitForObjectsWithMessages(handles, 2, 60000), 1);
  EXPECT_LT(TickMs() - t0, 30000);
  WaitForSingleObject(thread, INFINITE);
  EXPECT_TRUE(job.answered);
  EXPECT_EQ(g_pings, 1);
  // Signalled already: at once; unlimited waits end on the handle too.
  EXPECT_EQ(WaitForObjectsWithMessages(&job.event, 1, 60000), 0);
  EXPECT_EQ(WaitForObjectsWithMessages(&job.event, 1, -1), 0);
  CloseHandle(thread);
  CloseHandle(never);
  CloseHandle(job.event);
}

TEST_F(PumpTest, WaitForObjectsRunsOutOrFails) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct {
    HANDLE handle;
    int count;
    int64_t ms;
    int64_t atLeast;
  } const cases[] = {
      {never, 1, 150, 145},          // the time runs out
      {nullptr, 0, 150, 145},        // no handles: a pause with messages
      {nullptr, 0, 0, 0},            // no time at all
      {nullptr, 1, 60000, 0},        // a bad handle fails at once
  };
  for (const auto& c : cases) {
    PostMessageA(hwnd_, kPing, 0, 0);
    const LONG before = g_pings;
    const int64_t t0 = TickMs();
    HANDLE handle = c.handle;
    EXPECT_EQ(WaitForObjectsWithMessages(&handle, c.count, c.ms), -1) << c.ms;
    const int64_t waited = TickMs() - t0;
    EXPECT_GE(waited, c.atLeast) << c.ms;
    EXPECT_LT(waited, 30000) << c.ms;
    EXPECT_EQ(g_pings, before + 1) << c.ms;  // dispatched at least once
  }
  CloseHandle(never);
}

TEST_F(PumpTest, QuitMessageOutlastsTheWait) {
  PostQuitMessage(9);
  PostMessageA(hwnd_, kPing, 0, 0);
  const int64_t t0 = TickMs();
  EXPECT_EQ(WaitForObjectsWithMessages(nullptr, 0, 200), -1);
  EXPECT_GE(TickMs() - t0, 195);  // the pending quit did not end the wait
  EXPECT_EQ(g_pings, 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 9u);
}

TEST(Waits, NegativeTimesDoNotSleep) {
  const int64_t t0 = TickMs();
  YieldX(-5);
  WaitWithMessages(-3, -50);
  WaitWithMessages(0, -50);
  EXPECT_LT(TickMs() - t0, 500);
}

TEST(LocalTime, NowMatchesTheSystemClock) {
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const double now = NowDateTime();
  const double valid = ValidDateTime(-1.0);
  GetLocalTime(&after);
  DateTimeParts p;
  ASSERT_TRUE(DecodeDateTime(now, p));
  EXPECT_TRUE(p.year == before.wYear || p.year == after.wYear);
  EXPECT_TRUE(p.day == before.wDay || p.day == after.wDay);
  EXPECT_GE(valid, now);
  EXPECT_LT(valid - now, 5.0 / 86400);
  EXPECT_EQ(ValidDateTime(42.5), 42.5);
}

TEST(LocalTime, SystemTimeRecordsToFileDates) {
  SYSTEMTIME zero = {};
  EXPECT_EQ(SystemTimeToFileDate(zero), 0u);
  SYSTEMTIME t = {};
  t.wYear = 2026;
  t.wMonth = 12;
  t.wDay = 9;
  t.wHour = 14;
  t.wMinute = 30;
  t.wSecond = 59;
  EXPECT_EQ(SystemTimeToFileDate(t), (46u << 9 | 12u << 5 | 9u) << 16 | (14u << 11 | 30u << 5 | 29u));
}

namespace {

// Sets the user's separators for one test and puts the old ones back.
class UserSeparators : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) GetLocaleInfoA(LOCALE_USER_DEFAULT, kTypes[i], saved_[i], sizeof saved_[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) SetLocaleInfoA(LOCALE_USER_DEFAULT, kTypes[i], saved_[i]);
  }

  static constexpr LCTYPE kTypes[3] = {LOCALE_SDATE, LOCALE_STIME, LOCALE_SDECIMAL};
  char saved_[3][8] = {};
};

constexpr LCTYPE UserSeparators::kTypes[3];

}  // namespace

TEST_F(UserSeparators, DateAndNumberTextsUseThem) {
  DateTimeParts p;
  p.year = 2026, p.month = 12, p.day = 9, p.hour = 14, p.minute = 30, p.second = 5;
  double x = 0;
  ASSERT_TRUE(EncodeDateTime(p, x));
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, "/"));
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, ":"));
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, "."));
  EXPECT_EQ(DateTimeText(" ", x), "09-DEC-2026 14:30:05");
  EXPECT_EQ(StampText(x), "09/12/26 14:30:05");
  EXPECT_EQ(FloatText(2.5, 2, Zeros::Strip), "2.5");
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDATE, "-"));
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, "."));
  ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, ","));
  EXPECT_EQ(DateTimeText(" ", x), "09-DEC-2026 14.30.05");  // the date part never changes
  EXPECT_EQ(StampText(x), "09-12-26 14.30.05");
  EXPECT_EQ(FloatText(2.5, 2, Zeros::Strip), "2,5");
  EXPECT_EQ(FloatText(2.5, 2, Zeros::Keep), "2,50");
}
