/*
 * Tests the settings helpers. They cover converting date-times to whole seconds and back, strict
 * "1" switches, the override byte where 255 leaves a setting alone, exact-item lists of valid
 * versions, and the bar-separated transient override list that ApplyTransientList reads and
 * TransientList writes back.
 */
#include "autoupdate/UpdateSettings.h"

#include <gtest/gtest.h>

#include "foundation/Calendar.h"

// SecondsFromDateTime turns the day count into seconds and rounds to the nearest second.
// DateTimeFromSeconds reverses it, as the formatted text shows.
TEST(UpdateSettingsRules, SecondsSince1899) {
  DateTimeParts p;
  p.year = 2026, p.month = 12, p.day = 9, p.hour = 14, p.minute = 30;
  double dateTime = 0;
  ASSERT_TRUE(EncodeDateTime(p, dateTime));
  EXPECT_EQ(SecondsFromDateTime(dateTime), 4005988200);
  EXPECT_EQ(DateTimeText(" ", DateTimeFromSeconds(4005988200), DateSeparators{}), "09-DEC-2026 14:30:00");
  // Rounded to the nearest second.
  EXPECT_EQ(SecondsFromDateTime(dateTime + 0.6 / 86400), 4005988201);
  EXPECT_EQ(SecondsFromDateTime(dateTime + 0.4 / 86400), 4005988200);
  EXPECT_EQ(SecondsFromDateTime(0.0), 0);
}

TEST(UpdateSettingsRules, SwitchesAndOverrides) {
  // Only the exact string "1" counts as on.
  EXPECT_TRUE(SwitchValue("1"));
  for (const char* off : {"0", "yes", "", "01", "1 ", "true"}) EXPECT_FALSE(SwitchValue(off)) << off;
  // An override of 255 leaves the setting as it is and 1 forces it on; both 0 and 2 give off.
  EXPECT_TRUE(OverriddenSwitch(255, true));
  EXPECT_FALSE(OverriddenSwitch(255, false));
  EXPECT_TRUE(OverriddenSwitch(1, false));
  EXPECT_FALSE(OverriddenSwitch(0, true));
  EXPECT_FALSE(OverriddenSwitch(2, true));
}

// An empty list accepts any version. Otherwise the version's text must equal one whole
// comma-separated item, so 10 and 1010 do not match "100,101".
TEST(UpdateSettingsRules, ValidVersions) {
  struct Case {
    const char* list;
    int32_t version;
    bool accepted;
  } cases[] = {
      {"100,101", 101, true},  {"100,101", 100, true},   {"100,101", 10, false}, {"100,101", 1010, false},
      {"100, 101", 101, false},  // the space stays part of the item
      {"", 7, true},             {"5,6", 7, false},      {"-1", -1, true},       {"7", 7, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidVersionsContain(c.list, c.version), c.accepted) << c.list << " " << c.version;
}

TEST(UpdateSettingsRules, TransientListsApplyOnlyIntegers) {
  uint8_t overrides[kOverrideCount] = {255, 255, 255, 255, 255, 255, 255, 255};
  // Items apply by position. "x" and the empty item leave their slot as it was, and the eighth
  // slot has no item and keeps 255.
  ApplyTransientList("|1|0|x||255|1|2|", overrides);
  const uint8_t expected[kOverrideCount] = {1, 0, 255, 255, 255, 1, 2, 255};
  for (int i = 0; i < kOverrideCount; ++i) EXPECT_EQ(overrides[i], expected[i]) << i;
  EXPECT_EQ(TransientList(overrides), "|1|0|255|255|255|1|2|255|");
  // An empty list changes nothing.
  ApplyTransientList("", overrides);
  EXPECT_EQ(TransientList(overrides), "|1|0|255|255|255|1|2|255|");
}
