// Exact decimals: fixed-point texts of doubles rounded exactly, size texts
// (names kept from the former Utils).
#pragma once
#include <cstdint>
#include <string>

// value / unit: rounded up to a whole number for decimals < 1, else fixed
// with 2, 3 or 4 decimals (1 for any other count) and "." as the point.
// A unit below 1 counts as 1. Grouped puts "," before every third digit.
enum class Thousands { Plain, Grouped };
std::string SizeText(Thousands thousands, int decimals, int64_t value, int64_t unit);
std::string SizeTextKB(Thousands thousands, int decimals, int64_t value);
std::string SizeTextMB(Thousands thousands, int decimals, int64_t value);
// Fixed-point text, rounded exactly (half away from zero), decimals 0..18,
// with the given decimal separator. Strip drops the zeros at both ends and a
// separator left at the end ("2.50" -> "2.5", "3.00" -> "3", "0.50" -> ".5").
// The Windows layer supplies the user's separator.
enum class Zeros { Keep, Strip };
std::string FloatText(double value, int decimals, Zeros zeros, char decimalSeparator);
