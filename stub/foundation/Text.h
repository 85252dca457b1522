// Text (the unit kept the names of the former Utils): small stateless
// operations on 8-bit texts and integers.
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
// outside the table or a value beyond 64 bits gives the default; "" gives 0.
int64_t ParseBase(const std::string& text, int base, int64_t fallback);
int64_t HexToInt64(const std::string& text, int64_t fallback);
// The low digits hexadecimal digits of value, upper or lower case.
std::string HexDigits(uint64_t value, int digits, bool upper);
std::string BoolText(bool flag);
char BoolDigit(bool flag);

