/*
 * Checks the scrambled text format (the marker "Scrambled=01", one key character, then the
 * transformed payload) and that Unscramble restores it for every accepted key while passing other
 * texts through. Keys are single characters from 33 to 122, and a key from ScrambleWithRandomKey
 * lands in the same range.
 */
#include "foundation/Scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds 515 bytes: every value from 0 to 255 twice, then three NULs, so high bytes and embedded
// zeros both go through.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  return bytes + bytes + std::string(3, '\0');  // longer than 256: the index wraps
}

}  // namespace

TEST(Scramble, PayloadFollowsTheAlternatingKey) {
  // Key '!' (33): byte 1 ^ 34, byte 2 ^ (2 - 33) = ^ 225, byte 3 ^ 36.
  const std::string scrambled = Scramble("abc", '!');
  EXPECT_EQ(scrambled, std::string("Scrambled=01!") + char('a' ^ 34) + char('b' ^ 225) + char('c' ^ 36));
  EXPECT_EQ(Unscramble(scrambled), "abc");
}

TEST(Scramble, EveryKeyRestoresAnyBytes) {
  const std::string plain = AllBytes();
  for (int key = 33; key <= 122; ++key) {
    const std::string scrambled = Scramble(plain, char(key));
    // 13 is the 12-character marker plus the key character; the payload keeps the input's length.
    ASSERT_EQ(scrambled.size(), 13 + plain.size());
    EXPECT_NE(scrambled.substr(13), plain) << key;
    EXPECT_EQ(Unscramble(scrambled), plain) << key;
  }
  const std::string random = ScrambleWithRandomKey(plain);
  ASSERT_GE(random.size(), 13u);
  EXPECT_GE(random[12], 33);
  EXPECT_LE(random[12], 122);
  EXPECT_EQ(Unscramble(random), plain);
}

TEST(Scramble, OtherTextsAndDegenerateForms) {
  EXPECT_EQ(Unscramble(""), "");
  EXPECT_EQ(Unscramble("plain text"), "plain text");
  EXPECT_EQ(Unscramble("scrambled=01xyz"), "scrambled=01xyz");  // the marker is case-sensitive
  EXPECT_EQ(Unscramble("Scrambled=0"), "Scrambled=0");
  EXPECT_EQ(Unscramble("Scrambled=01"), "");   // bare marker: no key, nothing to restore
  // A marker and key with nothing after them unscramble to "", which matches what Scramble("",
  // 'K') produces.
  EXPECT_EQ(Unscramble("Scrambled=01K"), "");  // key only
  EXPECT_EQ(Scramble("", 'K'), "Scrambled=01K");
  EXPECT_EQ(Scramble("x", ' '), "");  // keys outside 33..122 are refused
  EXPECT_EQ(Scramble("x", '{'), "");
}
