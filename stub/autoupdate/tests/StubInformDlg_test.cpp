/*
 * Tests the inform dialog's layout, font and placement arithmetic with fixed sizes, so each number
 * can be traced by hand without a window.
 */
#include "autoupdate/StubInformDlg.h"

#include <gtest/gtest.h>

// With the address strip the text starts 3 from the left and ends 43 above the bottom; the
// 160-wide button sits at (352 - 160) / 2 = 96, 33 above the bottom; a line at 283 and a 42-high
// strip fill the rest. Without it there is no button and the text takes the full height.
TEST(InformDialogLayout, WithAndWithoutAddress) {
  InformLayout with = LayoutInformDialog(352, 326, AddressStrip::Shown);
  EXPECT_EQ(with.text.x, 3);
  EXPECT_EQ(with.text.y, 0);
  EXPECT_EQ(with.text.width, 349);
  EXPECT_EQ(with.text.height, 326 - 43);
  ASSERT_TRUE(with.hasButton);
  EXPECT_EQ(with.button.x, 96);
  EXPECT_EQ(with.button.y, 326 - 33);
  EXPECT_EQ(with.button.width, 160);
  EXPECT_EQ(with.button.height, 25);
  EXPECT_EQ(with.lineY, 283);
  EXPECT_EQ(with.strip.y, 284);
  EXPECT_EQ(with.strip.height, 42);
  EXPECT_EQ(with.strip.width, 352);

  InformLayout without = LayoutInformDialog(352, 326, AddressStrip::None);
  EXPECT_FALSE(without.hasButton);
  EXPECT_EQ(without.text.height, 326);
  EXPECT_EQ(without.text.width, 349);

  // Odd widths and a client narrower than the button: truncated toward zero.
  EXPECT_EQ(LayoutInformDialog(353, 100, AddressStrip::Shown).button.x, 96);
  // (353 - 160) / 2 = 96.5 gives 96, and (101 - 160) / 2 = -29.5 gives -29.
  EXPECT_EQ(LayoutInformDialog(101, 100, AddressStrip::Shown).button.x, -29);
}

// Only the exact face Tahoma, or no face, becomes Verdana. Button height is minus points × dpi /
// 72 rounded half away from zero: 8 × 96 / 72 = 10.67 gives -11 and 10 × 120 / 72 = 16.67 gives
// -17.
TEST(InformDialogFonts, FaceAndHeight) {
  EXPECT_EQ(InformTextFace("Tahoma"), "Verdana");
  EXPECT_EQ(InformTextFace(""), "Verdana");
  EXPECT_EQ(InformTextFace("Arial"), "Arial");
  EXPECT_EQ(InformTextFace("tahoma"), "tahoma");  // only the exact name is replaced
  EXPECT_EQ(InformButtonFontHeight(8, 96), -11);   // 10.67 rounds to 11
  EXPECT_EQ(InformButtonFontHeight(9, 96), -12);
  EXPECT_EQ(InformButtonFontHeight(3, 12), -1);    // 0.5 rounds away from zero
  EXPECT_EQ(InformButtonFontHeight(10, 120), -17);
}

// (1024 - 360) / 2 = 332 and (768 - 360) / 2 = 204 centre the dialog. An extent of zero or less
// takes 360, a smaller positive one the minimum, and a larger one is held to the screen.
TEST(InformDialogPlacement, CentredAndSized) {
  int left = 0, top = 0;
  InformDialogPosition(1024, 768, 360, 360, left, top);
  EXPECT_EQ(left, 332);
  EXPECT_EQ(top, 204);
  InformDialogPosition(1024, 768, 1025, 769, left, top);
  EXPECT_EQ(left, 0);  // -0.5 truncated toward zero
  EXPECT_EQ(top, 0);
  EXPECT_EQ(InformDialogExtent(360, kInformMinWidth, 1024), 360);
  EXPECT_EQ(InformDialogExtent(0, kInformMinWidth, 1024), 360);
  EXPECT_EQ(InformDialogExtent(-5, kInformMinWidth, 1024), 360);
  EXPECT_EQ(InformDialogExtent(5, kInformMinWidth, 1024), kInformMinWidth);
  EXPECT_EQ(InformDialogExtent(100000, kInformMinHeight, 768), 768);
}
