/*
 * Converts between stored date-times and seconds, reads switches and overrides, tests version
 * lists and packs the eight override bytes into the text list that a restarted agent receives.
 */
#include "autoupdate/UpdateSettings.h"

#include <cmath>

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

// The date-time is counted in days, so 1.5 gives 129600 seconds, rounded to the nearest second.
int64_t SecondsFromDateTime(double dateTime) { return int64_t(std::llround(dateTime * 86400.0)); }

double DateTimeFromSeconds(int64_t seconds) { return double(seconds) / 86400.0; }

bool SwitchValue(const std::string& stored) { return stored == "1"; }

bool OverriddenSwitch(uint8_t override, bool stored) { return override == 255 ? stored : override == 1; }

bool ValidVersionsContain(const std::string& validVersions, int32_t version) {
  if (validVersions.empty()) return true;
  // Commas around both sides make the match whole-item: version 1 against "3,10" looks for ",1,"
  // in ",3,10," and fails. A nonzero Pos counts as found.
  return Pos("," + IntToStr(version) + ",", "," + validVersions + ",") != 0;
}

void ApplyTransientList(const std::string& list, uint8_t (&overrides)[kOverrideCount]) {
  for (int i = 0; i < kOverrideCount; ++i) {
    const int64_t missing = INT64_MIN;
    int64_t value = DelimitedList::ItemInt(list, i, missing);
    // INT64_MIN marks a missing or non-integer item. Other values are truncated to their low byte.
    if (value != missing) overrides[i] = uint8_t(value);
  }
}

std::string TransientList(const uint8_t (&overrides)[kOverrideCount]) {
  DelimitedList::Texts items;
  for (uint8_t value : overrides) items.push_back(IntToStr(value));
  return DelimitedList::FromArray(items);
}
