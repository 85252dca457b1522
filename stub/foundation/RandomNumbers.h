// Random numbers (names kept from the former Utils).
#pragma once
#include <cstdint>
#include <string>

// A random integer in [low, high] (low when high < low); every call re-seeds
// from the clock.
int64_t RandomRange(int64_t low, int64_t high);
std::string RandomText(int64_t low, int64_t high);
