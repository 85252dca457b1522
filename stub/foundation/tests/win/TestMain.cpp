// The Windows test runner starts as the program does, so that its tests see
// the same library search, lead bytes and loaded libraries.
#include <gtest/gtest.h>

#include "foundation/win/StartUp.h"

int main(int argc, char** argv) {
  StartUp();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
