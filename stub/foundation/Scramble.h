// Values stored in a package behind a fixed marker: "Scrambled=01", one key
// character K (33..122), then the payload, as long as the plain text. Byte i
// (1-based) is XORed with (i + K) mod 256 for odd i and (i - K) mod 256 for
// even i; the operation is its own inverse.
#pragma once
#include <string>

constexpr char kScrambleMarker[] = "Scrambled=01";

// The plain text of a scrambled text; any other text comes back unchanged.
// A bare marker, which has lost its key, gives the empty text.
std::string Unscramble(const std::string& text);
// Marker + key + payload; a key outside 33..122 gives the empty text.
std::string Scramble(const std::string& plain, char key);
std::string ScrambleWithRandomKey(const std::string& plain);
