// Small stateless operations on 8-bit texts, numbers and dates.
// Positions are 1-based, 0 means not found; case folding touches only the
// ASCII letters; trimming removes characters with codes up to 32.
#pragma once
#include <cstdint>
#include <string>

// Basic text handling.
std::string Trim(const std::string& text);
std::string UpperCase(const std::string& text);
bool SameText(const std::string& a, const std::string& b);
std::string IntToStr(int64_t value);
// Decimal with optional sign, or hexadecimal after "$" or "0x"; anything
// else (empty, trailing junk, overflow) gives the default.
int64_t StrToInt64Def(const std::string& text, int64_t fallback);

// Search and compare.
int PosFrom(const std::string& sub, const std::string& text, int start, bool ignoreCase);
int PosText(const std::string& sub, const std::string& text);
int PosTextFrom(const std::string& sub, const std::string& text, int start);
int Pos(const std::string& sub, const std::string& text);
int LastPos(const std::string& sub, const std::string& text);
int PosFromEnd(const std::string& sub, const std::string& text);
bool StartsWith(const std::string& prefix, const std::string& text, bool ignoreCase);
bool EndsWith(const std::string& suffix, const std::string& text, bool ignoreCase);
bool SameTextTrimmed(const std::string& a, const std::string& b);
std::string LeftOf(const std::string& text, const std::string& separator, const std::string& fallback, bool trim);
std::string RightOf(const std::string& text, const std::string& separator, const std::string& fallback, bool trim,
                    bool ignoreCase);
std::string ReverseText(const std::string& text);

// Replace and reshape.
std::string ReplaceChar(const std::string& text, char oldChar, char newChar);
std::string ReplaceRange(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                         int last, bool ignoreCase);
std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                        int last, bool trim = false);
std::string ReplaceTextCI(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                          int last, bool trim = false);
std::string ReplaceRepeated(const std::string& text, const std::string& oldText, const std::string& newText,
                            bool trim = false);
std::string KeepChars(const std::string& text, const std::string& allowed, const std::string& removed);
std::string StripChar(const std::string& text, char c, bool always, bool onlyOne);
std::string Unquote(const std::string& text, bool always);
std::string Quote(const std::string& text);
std::string Enclose(const std::string& text, char c, bool stripFirst);
std::string PadLeft(const std::string& text, int width, char fill);
std::string ZeroPad(const std::string& text, int width);
std::string IntToZeroPadded(int64_t value, int width);
std::string FileNameOnly(const std::string& path, bool allExtensions);
std::string ExpandMarkup(const std::string& text);

// Numbers.
int64_t Min64(int64_t a, int64_t b);
int64_t Max64(int64_t a, int64_t b);
// The minimum is applied first, so min > max gives max.
int64_t EnsureRange64(int64_t value, int64_t min, int64_t max);
// A NaN value counts as below the range.
double ClampFloat(double max, double min, double value);
std::string IfThenStr(bool condition, const std::string& a, const std::string& b);
int64_t IfThenInt64(bool condition, int64_t a, int64_t b);
char IfThenChar(bool condition, char a, char b);
// "," before every third digit left of the decimal point; a leading sign is
// not a digit.
std::string InsertThousands(const std::string& number);
// value / unit: rounded up to a whole number for decimals < 1, else fixed
// with 2, 3 or 4 decimals (1 for any other count) and "." as the point.
// A unit below 1 counts as 1.
std::string SizeText(bool thousands, int decimals, int64_t value, int64_t unit);
std::string SizeTextKB(bool thousands, int decimals, int64_t value);
std::string SizeTextMB(bool thousands, int decimals, int64_t value);
// "." or "," as the decimal point ("4,321.5" is 4321.5); invalid or
// out-of-range text gives the default.
double ParseFloat(const std::string& text, double fallback);
// Fixed-point text, rounded exactly (half away from zero), decimals 0..18,
// with the given decimal separator. Strip-zeros drops the zeros at both ends
// and a separator left at the end ("2.50" -> "2.5", "3.00" -> "3",
// "0.50" -> ".5"). The Windows layer supplies the user's separator.
std::string FloatText(double value, int decimals, bool stripZeros, char decimalSeparator);
// A random integer in [low, high] (low when high < low); every call re-seeds
// from the clock.
int64_t RandomRange(int64_t low, int64_t high);
std::string RandomText(int64_t low, int64_t high);
// Digits of "0123456789ABCDEF" (case ignored, text trimmed), weighted by the
// base; a digit beyond the base is still taken at its own value. A character
// outside the table or a value beyond 64 bits gives the default; "" gives 0.
int64_t ParseBase(const std::string& text, int base, int64_t fallback);
int64_t HexToInt64(const std::string& text, int64_t fallback);
std::string BoolText(bool flag);
char BoolDigit(bool flag);
// "1,2,3", width 3, 4 parts -> "001.002.003.000": versions compare as texts.
std::string VersionText(const std::string& version, int width, int parts);

// Dates. A date-time is the day count since 30 Dec 1899 with the time of day
// as fraction; before that day the fraction still counts forward from
// midnight (-1.25 is 29 Dec 1899 06:00). Years 1 to 29999 are representable,
// so ValidDateTime's upper limit of 10,000,000 days (year 29279) is too.
struct DateTimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
bool EncodeDateTime(const DateTimeParts& parts, double& dateTime);
// Rounded to the millisecond; false for NaN, infinities and values outside
// the representable years.
bool DecodeDateTime(double dateTime, DateTimeParts& parts);
// Packed DOS date-time: date in the high 16 bits, time in the low 16 bits,
// seconds halved. Years outside 1980..2107 give 0.
uint32_t DateTimeToFileDate(double dateTime);
bool FileDateToDateTime(uint32_t fileDate, double& dateTime);

// -1.0 stands for now; the result is limited to [0, 10,000,000] (NaN gives 0).
double ValidDateTime(double dateTime, double now);
// "01-JAN-2000", independent of the locale; "" for a value that is no date.
std::string DateText(double dateTime);
// The separators that "/" and ":" stand for in a date-time pattern.
struct DateSeparators {
  char date = '/';
  char time = ':';
};
// DateText + separator + "HH:NN:SS".
std::string DateTimeText(const std::string& separator, double dateTime, const DateSeparators& separators);
// "dd/mm/yy HH:NN:SS".
std::string StampText(double dateTime, const DateSeparators& separators);
