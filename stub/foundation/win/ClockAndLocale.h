// The parts of the text, number and date helpers that need the system: the
// millisecond clock, message-pumping waits, local time and the user's
// separators.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/Calendar.h"
#include "foundation/ExactDecimal.h"

// Milliseconds of the performance counter; the factor is computed once.
int64_t TickMs();
// Dispatches every message waiting for the calling thread, then sleeps ms
// (a negative ms does not sleep). A WM_QUIT met on the way is posted again
// and ends the dispatching, so the thread's message loop still ends.
void YieldX(int ms);
// Waits ms while dispatching messages every slice (0: ms / 10, limited to
// 1..25); dispatches at least once.
void WaitWithMessages(int slice, int ms);
// Waits until one of the handles is signalled or ms pass (a negative ms:
// no limit), dispatching every message as it arrives rather than on a
// clock. A WM_QUIT met on the way is posted again when the wait ends, so the
// thread's message loop still ends. The result is the index of the signalled
// handle, or -1 when the time ran out or the wait failed (a bad handle).
int WaitForObjectsWithMessages(const HANDLE* handles, int count, int64_t ms);

// The user's date and time separators, and decimal separator.
DateSeparators UserDateSeparators();
char UserDecimalSeparator();

// The current local date-time.
double NowDateTime();
// 0 when the record is no valid date (for instance all zeros).
uint32_t SystemTimeToFileDate(const SYSTEMTIME& time);

// With the user's separators.
double ValidDateTime(double dateTime);
std::string DateTimeText(const std::string& separator, double dateTime);
std::string StampText(double dateTime);
std::string FloatText(double value, int decimals, Zeros zeros);
