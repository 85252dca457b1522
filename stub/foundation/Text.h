// Text (the unit kept the names of the former Utils): small stateless
// operations on 8-bit texts and integers.
// Positions are 1-based, 0 means not found; case folding touches only the
// ASCII letters; trimming removes characters with codes up to 32.
#pragma once
#include <cstdint>
#include <string>

// Letter case in searches and comparisons.
enum class Case { Sensitive, Ignore };
// Whether a result keeps or loses its surrounding whitespace.
enum class Whitespace { Keep, Trim };
// StripChar: strip only a text that starts and ends with the character, or
// strip whatever is there; and every repeat at each end, or one.
enum class StripWhen { Enclosed, Always };
enum class StripCount { Runs, One };
// FileNameOnly: the last extension or every one ("a.tar.gz" -> "a.tar", "a").
enum class Extensions { Last, All };
enum class HexLetters { Lower, Upper };

// Basic text handling.
std::string Trim(const std::string& text);
std::string UpperCase(const std::string& text);
bool SameText(const std::string& a, const std::string& b);
std::string IntToStr(int64_t value);
// Decimal with optional sign, or hexadecimal after "$" or "0x"; anything
// else (empty, trailing junk, overflow) gives the default.
int64_t StrToInt64Def(const std::string& text, int64_t fallback);

// Search and compare.
int PosFrom(const std::string& sub, const std::string& text, int start, Case letterCase);
int PosText(const std::string& sub, const std::string& text);
int PosTextFrom(const std::string& sub, const std::string& text, int start);
int Pos(const std::string& sub, const std::string& text);
int LastPos(const std::string& sub, const std::string& text);
int PosFromEnd(const std::string& sub, const std::string& text);
bool StartsWith(const std::string& prefix, const std::string& text, Case letterCase);
bool EndsWith(const std::string& suffix, const std::string& text, Case letterCase);
bool SameTextTrimmed(const std::string& a, const std::string& b);
std::string LeftOf(const std::string& text, const std::string& separator, const std::string& fallback,
                   Whitespace whitespace);
std::string RightOf(const std::string& text, const std::string& separator, const std::string& fallback,
                    Whitespace whitespace, Case letterCase);
std::string ReverseText(const std::string& text);

// Replace and reshape.
std::string ReplaceChar(const std::string& text, char oldChar, char newChar);
std::string ReplaceRange(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                         int last, Case letterCase);
std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                        int last, Whitespace whitespace = Whitespace::Keep);
std::string ReplaceTextCI(const std::string& text, const std::string& oldText, const std::string& newText, int first,
                          int last, Whitespace whitespace = Whitespace::Keep);
std::string ReplaceRepeated(const std::string& text, const std::string& oldText, const std::string& newText,
                            Whitespace whitespace = Whitespace::Keep);
std::string KeepChars(const std::string& text, const std::string& allowed, const std::string& removed);
std::string StripChar(const std::string& text, char c, StripWhen when, StripCount count);
std::string Unquote(const std::string& text, StripWhen when);
std::string Quote(const std::string& text);
// c added at both ends; EncloseOnce first strips every c already there, so
// exactly one is left at each end.
std::string Enclose(const std::string& text, char c);
std::string EncloseOnce(const std::string& text, char c);
std::string PadLeft(const std::string& text, int width, char fill);
std::string ZeroPad(const std::string& text, int width);
std::string IntToZeroPadded(int64_t value, int width);
std::string FileNameOnly(const std::string& path, Extensions extensions);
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
// outside the table or a value beyond 64 bits gives the default; "" gives 0.
int64_t ParseBase(const std::string& text, int base, int64_t fallback);
int64_t HexToInt64(const std::string& text, int64_t fallback);
// The low digits hexadecimal digits of value, upper or lower case.
std::string HexDigits(uint64_t value, int digits, HexLetters letters);
std::string BoolText(bool flag);
char BoolDigit(bool flag);

