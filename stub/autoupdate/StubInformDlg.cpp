/*
 * Turns a client size, font settings and screen metrics into the inform dialog's geometry and
 * fonts. Each function is plain arithmetic that the window code calls with its own values.
 */
#include "autoupdate/StubInformDlg.h"

#include <cstdint>

InformLayout LayoutInformDialog(int cw, int ch, AddressStrip strip) {
  const bool hasAddress = strip == AddressStrip::Shown;
  InformLayout layout;
  layout.text = {3, 0, cw - 3, hasAddress ? ch - kInformStripHeight : ch};
  layout.hasButton = hasAddress;
  if (hasAddress) {
    // The button is centred across the width: with cw 400 it sits at x (400 - 160) / 2 = 120, and
    // 33 pixels above the bottom.
    layout.button = {(cw - kInformButtonWidth) / 2, ch - 33, kInformButtonWidth, kInformButtonHeight};
    layout.lineY = ch - kInformStripHeight;
    // The strip begins at ch - 42, one pixel below the separating line at ch - 43, and fills the
    // rest of the client area.
    layout.strip = {0, ch - 42, cw, 42};
  }
  return layout;
}

std::string InformTextFace(const std::string& face) {
  return face.empty() || face == "Tahoma" ? std::string("Verdana") : face;
}

int InformButtonFontHeight(int points, int dpi) {
  // MulDiv(points, dpi, 72): the product in 64 bits, rounded half away from zero.
  const int64_t product = int64_t(points) * dpi;
  // Adding 36, half of 72, before the division rounds the result: 9 points at 96 dpi gives (864 +
  // 36) / 72 = 12, which is returned as -12.
  const int64_t rounded = product >= 0 ? (product + 36) / 72 : -((-product + 36) / 72);
  return -int(rounded);
}

void InformDialogPosition(int screenWidth, int screenHeight, int width, int height, int& left, int& top) {
  left = (screenWidth - width) / 2;
  top = (screenHeight - height) / 2;
}

int InformDialogExtent(int requested, int floor, int screen) {
  int extent = requested <= 0 ? 360 : requested;
  if (screen > 0 && extent > screen) extent = screen;
  // The floor is applied last, so it wins over a smaller screen: requested 0, floor 120 and screen
  // 100 give 360, then 100, then 120.
  if (extent < floor) extent = floor;
  return extent;
}
