/*
 * Turns a reported version record into a short name and a flag bit by looking its "major.minor"
 * text up in fixed tables, and holds the related version checks as pure functions. For NT, the
 * plain table is searched, then the 64-bit one, then a server one; each hit overwrites name and
 * flag, so the last table holding the version decides.
 */
#include "foundation/OSName.h"

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

namespace {

struct NameRow {
  const char* version;
  const char* name;
  uint32_t flag;
};

const NameRow kNTNames[] = {
    {"4.0", "NT", 0x8},         {"5.0", "2000", 0x10},   {"5.1", "XP", 0x20},
    {"5.2", "2003", 0x40},      {"6.0", "Vista", 0x80},  {"6.1", "7", 0x400},
    {"6.2", "8", 0x8000},       {"6.3", "8.1", 0x40000}, {"10.0", "10", 0x200000},
};

const NameRow kNT64Names[] = {
    {"5.2", "XP.64", 0x100},     {"6.0", "Vista.64", 0x200}, {"6.1", "7.64", 0x800},
    {"6.2", "8.64", 0x10000},    {"6.3", "8.1.64", 0x80000}, {"10.0", "10.64", 0x400000},
};

const NameRow kServer64Names[] = {
    {"6.0", "2008.64", 0x2000},
    {"6.1", "2008R2.64", 0x4000},
    {"6.2", "2012.64", 0x20000},
    {"6.3", "2012R2.64", 0x100000},
};

const NameRow kServer32Names[] = {
    {"6.0", "2008", 0x1000},
};

// Takes the first row whose version text matches; on a miss info stays untouched, so a later table
// overrides only where it has a row.
template <size_t N>
bool Lookup(const NameRow (&rows)[N], const std::string& version, OSNameInfo& info) {
  for (const NameRow& row : rows) {
    if (version == row.version) {
      info.name = row.name;
      info.flag = row.flag;
      return true;
    }
  }
  return false;
}

}  // namespace

OSNameInfo OSNameFor(const OSVersionNumbers& v, bool is64, bool isServer, const std::string& servicePack) {
  OSNameInfo info;
  info.version = IntToStr(v.major) + "." + IntToStr(v.minor);
  info.servicePack = Trim(servicePack);
  info.build = v.build;
  switch (v.platform) {
    case kPlatformWin32s:
      info.name = "32S";
      info.flag = 0;
      break;
    case kPlatformWin9x:
      // The 9x family keeps major and minor in the build's high word.
      info.build = v.build & 0xFFFF;
      // A 4.10 record with build 3000 is taken as 4.90, so it is named ME with flag 4.
      if (info.version == "4.10" && info.build == 3000) info.version = "4.90";
      if (info.version == "4.0") {
        info.name = "95";
        info.flag = 1;
      } else if (info.version == "4.10") {
        info.name = "98";
        info.flag = 2;
      } else if (info.version == "4.90") {
        info.name = "ME";
        info.flag = 4;
      } else {
        info.name = "9x";
        info.flag = 1;
      }
      break;
    case kPlatformNT:
      if (!Lookup(kNTNames, info.version, info)) {
        info.name = "NTx";
        info.flag = 8;
      }
      // Example: 6.1, 64-bit, server gives 7, then 7.64, then 2008R2.64 with flag 0x4000; 5.1 on
      // 64 bits stays XP because the 64-bit table has no 5.1 row.
      if (is64) Lookup(kNT64Names, info.version, info);
      if (isServer) {
        if (is64) Lookup(kServer64Names, info.version, info);
        else Lookup(kServer32Names, info.version, info);
      }
      break;
    default:
      break;  // an unknown platform has no name
  }
  return info;
}

OSVersionNumbers CorrectOSVersion(const OSVersionNumbers& reported, const std::string& kernelVersion) {
  if (!(reported.major >= 6 && reported.minor >= 3)) return reported;
  const std::string list = "." + kernelVersion + ".";
  int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = DelimitedList::ItemInt(list, i, -1);
    // The -1 fallback or a part beyond 32 bits returns the report unchanged, so the casts below
    // never truncate.
    if (parts[i] < 0 || parts[i] > 0xFFFFFFFFLL) return reported;
  }
  OSVersionNumbers corrected = reported;
  corrected.major = uint32_t(parts[0]);
  corrected.minor = uint32_t(parts[1]);
  corrected.build = uint32_t(parts[2]);
  return corrected;
}

bool IsWin8OrLaterFor(const OSVersionNumbers& v) {
  return v.platform == kPlatformNT && (v.major > 6 || (v.major == 6 && v.minor >= 2));
}

// Example: area 0..1024 and w 800 give x 112; a window wider than the area gets a negative offset.
void CenterInArea(int left, int top, int right, int bottom, int w, int h, int& x, int& y) {
  x = left + (right - left - w) / 2;
  y = top + (bottom - top - h) / 2;
}
