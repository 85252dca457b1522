// The system's version under a stable short name, as a pure function of what
// the system reports, so that every row of the table can be tested anywhere.
#pragma once
#include <cstdint>
#include <string>

// Platform ids of the version record.
constexpr uint32_t kPlatformWin32s = 0;
constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNT = 2;

// The fields of the system's version record that the name depends on.
struct OSVersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform = 0;
};

struct OSNameInfo {
  std::string version;      // major + "." + minor
  std::string name;         // "XP", "7.64", "2008R2.64", ...
  std::string servicePack;  // trimmed
  uint32_t build = 0;
  uint32_t flag = 0;        // one bit per name
};

OSNameInfo OSNameFor(const OSVersionNumbers& v, bool is64, bool isServer, const std::string& servicePack = "");

// A report of 6.3 or later may be capped by compatibility; the kernel
// library's product version ("10.0.19041.1") then gives the true numbers.
// A kernel version without three numeric parts leaves the record as it is.
OSVersionNumbers CorrectOSVersion(const OSVersionNumbers& reported, const std::string& kernelVersion);

bool IsWin8OrLaterFor(const OSVersionNumbers& v);

// x and y that centre a w x h window in the given area (integer division
// toward zero).
void CenterInArea(int left, int top, int right, int bottom, int w, int h, int& x, int& y);
