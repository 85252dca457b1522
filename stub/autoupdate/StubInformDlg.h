// The inform dialog's arithmetic: fonts, placement and the layout of the
// text control, the bottom strip and its button. The window is in
// autoupdate/win/StubInformDlgWin.h.
#pragma once
#include <string>

constexpr const char kInformDialogClass[] = "BRichEditBox";
constexpr int kInformButtonWidth = 160;
constexpr int kInformButtonHeight = 25;
constexpr int kInformStripHeight = 43;
constexpr int kInformTextFontHeight = 15;

struct InformRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct InformLayout {
  InformRect text;
  bool hasButton = false;
  InformRect button;
  int lineY = 0;       // the 1-pixel line above the strip
  InformRect strip;    // filled with the button-face colour
};
// The bottom strip with the button that opens the notice's web address.
enum class AddressStrip { None, Shown };
// Client area cw x ch; the strip and button exist only with an address.
InformLayout LayoutInformDialog(int cw, int ch, AddressStrip strip);

// "Verdana", or the given face when it is not empty and not exactly "Tahoma".
std::string InformTextFace(const std::string& face);
// -(points x dpi / 72), rounded as MulDiv does.
int InformButtonFontHeight(int points, int dpi);
// Centred on the screen, divisions truncated toward zero.
void InformDialogPosition(int screenWidth, int screenHeight, int width, int height, int& left, int& top);
// A size of 0 or less takes the default 360; a size is held between a
// floor that keeps the window closable and the screen.
int InformDialogExtent(int requested, int floor, int screen);
constexpr int kInformMinWidth = 120;
constexpr int kInformMinHeight = 80;
