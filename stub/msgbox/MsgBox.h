// The rules of the program's own message box that need no window: the
// mark-up, the button sets and captions, the keyboard decisions, and the
// measuring and layout arithmetic. The window itself is in win/MsgBoxWin.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Results in the numbering of the standard dialog results.
enum MsgResult : int32_t {
  kMsgNone = 0,
  kMsgOk = 1,
  kMsgCancel = 2,
  kMsgAbort = 3,
  kMsgRetry = 4,
  kMsgIgnore = 5,
  kMsgYes = 6,
  kMsgNo = 7,
};

// Bits of the flags word.
constexpr uint32_t kMsgButtonSetMask = 0x0F;
constexpr uint32_t kMsgIconMask = 0xF0;
constexpr uint32_t kMsgIconHand = 0x10;
constexpr uint32_t kMsgIconQuestion = 0x20;
constexpr uint32_t kMsgIconExclamation = 0x30;
constexpr uint32_t kMsgIconAsterisk = 0x40;
constexpr uint32_t kMsgRightAlign = 0x80000;
constexpr uint32_t kMsgRtlReading = 0x100000;
constexpr uint32_t kMsgCloseGreyed = 0x10000000;

constexpr const char kMsgDefaultButtons[] = "|&OK|&Cancel|&Yes|&No|&Abort|&Retry|&Ignore|";
constexpr const char kMsgDefaultCaptions[] = "|Error|Attention|Confirm|";
constexpr const char kMsgHeadingStart[] = "<<b>";

// System icon identifiers; 0 stands for the program's own icon.
uint32_t MsgIconId(uint32_t flags);
int MsgDefaultIndex(uint32_t flags);

struct MsgButtonSpec {
  int captionItem;  // item of the button-caption list
  int32_t result;
};
// Left to right; empty for the sets without buttons (6 to 15).
std::vector<MsgButtonSpec> MsgButtonSet(uint32_t flags);
// Item of the caption list; a list that lacks the item (too short, or the
// item empty) gives the built-in caption, so that no button is blank.
std::string MsgButtonCaption(const std::string& captionList, int item);

// Empty captions list -> built-in list; empty caption -> item kind (0 error,
// 1 attention, 2 question) of the built-in captions.
void FillMsgDefaults(std::string& buttonCaptions, std::string& caption, int kind);

// How a box shows its caption: as a bold heading above the text, in the
// title bar only, or there with the Close button greyed.
enum class MsgCaptionStyle { Heading, Title, TitleCloseGreyed };

// The flags and text that ShowMsgBox hands on for a caption style and a
// character set (177 and 178 read right to left).
uint32_t ShowMsgFlags(MsgCaptionStyle style, uint32_t flags, int32_t charSet);
std::string ShowMsgText(MsgCaptionStyle style, const std::string& text, const std::string& caption);

// Text with its tags removed and the bold runs (0-based, end exclusive, in
// the tag-free text).
struct MsgBoldRun {
  uint16_t first;
  uint16_t last;
};
struct MsgMarkup {
  std::string text;
  std::vector<MsgBoldRun> runs;
};
MsgMarkup ParseMsgMarkup(const std::string& text);

// Measuring. The pieces of a text that count as lines (see MsgBoxMeasure);
// an empty text is measured as one space.
std::vector<std::string> MsgMeasuredLines(const std::string& text);
int MsgLineHeight(int fontHeight, int externalLeading, const std::string& faceName);
struct MsgSize {
  int width = 0;
  int height = 0;
};
constexpr int kMsgMaxTextWidth = 600;
// Extents (pixels) of the measured lines -> text size (width capped at 600;
// the control is 10 wider). Long lines wrap: cx div 600 + 1 lines each.
MsgSize MsgTextSize(const std::vector<int>& lineExtents, int lineHeight);

// The widening loop for texts with bold runs: `request(width)` sizes the
// control to (width, height) and gives the size the control then asks for.
// Returns the control width to keep.
template <typename Request>
int MsgFitBoldWidth(int width, int height, Request request) {
  int widest = width;
  for (int i = 0; i <= 20; ++i) {
    const MsgSize asked = request(width + 10 * i);
    if (asked.height <= height) return width + 10 * i;
    if (asked.width > widest) widest = asked.width;
  }
  request(widest + 10);
  return widest + 10;
}

// Window size from the control size and the system metrics.
struct MsgFrameMetrics {
  int frameWidth = 0;
  int frameHeight = 0;
  int captionHeight = 0;
};
MsgSize MsgWindowSize(int controlWidth, int controlHeight, const MsgFrameMetrics& metrics);
// The control height that keeps the window within a work area of the given
// height (a very long text then scrolls instead of pushing the buttons off
// the screen); never below one line.
int MsgFitControlHeight(int controlHeight, int workHeight, int lineHeight, const MsgFrameMetrics& metrics);

struct MsgRect {
  int x = 0, y = 0, width = 0, height = 0;
};
// Positions within the client area (cw x ch).
MsgRect MsgControlRect(int clientWidth, int clientHeight, int controlWidth, int controlHeight);
MsgRect MsgButtonRect(int index, int count, int clientWidth, int clientHeight);
// Painting: strip, separator lines and the button band.
constexpr uint32_t kMsgStripColor = 0x00984E00;  // RGB(0, 78, 152) as COLORREF
constexpr int kMsgStripWidth = 54;
constexpr int kMsgIconX = 11;
constexpr int kMsgIconY = 20;
constexpr const char kMsgDeveloperProbe[] = "Do you want to store the new Entry in";
constexpr int kMsgDeveloperShift = 150;

// Keyboard decisions. Captions are those of the three button slots ("" for
// an empty slot). -1: no button.
int MsgAltCharButton(const std::string captions[3], char typed);
int MsgLetterButton(const std::string captions[3], uint32_t virtualKey);
// Next focus index for a step of -1 or +1 among count buttons.
int MsgStepFocus(int index, int step, int count);
// The buttons that focus wraps among: 3 if the third slot is filled, else 2
// if the second is, else 1.
int MsgFocusCount(bool secondFilled, bool thirdFilled);
