/*
 * Does the message box work that needs no window. It works out icon ids, button sets and the
 * default button from the flags word, and takes captions from '|'-delimited lists with built-in
 * fallbacks. It also parses bold mark-up, measures text and window, places the control and the
 * buttons, and picks buttons from the keyboard. Each function is a calculation on its arguments
 * alone. The layout functions share the 54-pixel strip on the left and fixed margins for the
 * button band at the bottom.
 */
#include "msgbox/MsgBox.h"

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

uint32_t MsgIconId(uint32_t flags) {
  switch (flags & kMsgIconMask) {
    // These are the system's standard icon resource ids.
    case kMsgIconHand: return 32513;
    case kMsgIconQuestion: return 32514;
    case kMsgIconExclamation: return 32515;
    case kMsgIconAsterisk: return 32516;
    default: return 0;
  }
}

// Bits 8 to 11 hold the default button's index; flags 0x0203 give 2.
int MsgDefaultIndex(uint32_t flags) { return int((flags >> 8) & 0x0F); }

std::vector<MsgButtonSpec> MsgButtonSet(uint32_t flags) {
  switch (flags & kMsgButtonSetMask) {
    // The first member is the item in kMsgDefaultButtons, which runs 0 OK, 1 Cancel, 2 Yes, 3 No,
    // 4 Abort, 5 Retry, 6 Ignore.
    case 0: return {{0, kMsgOk}};
    case 1: return {{0, kMsgOk}, {1, kMsgCancel}};
    case 2: return {{4, kMsgAbort}, {5, kMsgRetry}, {6, kMsgIgnore}};
    case 3: return {{2, kMsgYes}, {3, kMsgNo}, {1, kMsgCancel}};
    case 4: return {{2, kMsgYes}, {3, kMsgNo}};
    case 5: return {{5, kMsgRetry}, {1, kMsgCancel}};
    default: return {};
  }
}

std::string MsgButtonCaption(const std::string& captionList, int item) {
  return DelimitedList::Item(captionList, item, DelimitedList::Item(kMsgDefaultButtons, item, ""));
}

void FillMsgDefaults(std::string& buttonCaptions, std::string& caption, int kind) {
  if (buttonCaptions.empty()) buttonCaptions = kMsgDefaultButtons;
  if (caption.empty()) caption = DelimitedList::Item(kMsgDefaultCaptions, kind, "");
}

// Bits are or-ed, not added: flags that already carry a bit must not carry
// into the next one.
uint32_t ShowMsgFlags(MsgCaptionStyle style, uint32_t flags, int32_t charSet) {
  if (charSet == 177 || charSet == 178) flags |= kMsgRightAlign | kMsgRtlReading;
  if (style == MsgCaptionStyle::TitleCloseGreyed) flags |= kMsgCloseGreyed;
  return flags;
}

std::string ShowMsgText(MsgCaptionStyle style, const std::string& text, const std::string& caption) {
  if (style != MsgCaptionStyle::Heading) return text;
  // A caption that Pos finds in the built-in caption list, such as Error, is shown upper-case.
  const std::string heading = (!caption.empty() && Pos(caption, kMsgDefaultCaptions) > 0) ? UpperCase(caption) : caption;
  return std::string(kMsgHeadingStart) + heading + "</b><P><P>" + text + "<P>";
}

MsgMarkup ParseMsgMarkup(const std::string& source) {
  MsgMarkup result;
  std::string text = ExpandMarkup(source);
  // A heading starts with "<<b>"; dropping the first character leaves "<b>" to open the bold run.
  if (StartsWith(kMsgHeadingStart, text, Case::Ignore)) text.erase(0, 1);
  // The upper-case twin is edited in step with text, so tags match in any case and positions stay
  // equal.
  std::string upper = UpperCase(text);
  for (;;) {
    size_t open = upper.find("<B>");
    if (open == std::string::npos) break;
    text.erase(open, 3);
    upper.erase(open, 3);
    // A stray "</B>" before the opening tag closes nothing: it goes now, so
    // that it neither cancels this run nor shifts the positions recorded.
    for (size_t stray; (stray = upper.find("</B>")) < open; open -= 4) {
      text.erase(stray, 4);
      upper.erase(stray, 4);
    }
    const size_t close = upper.find("</B>", open);
    // An opening tag without a closing one is dropped and records no run. For "a<b>bc</b>d", open
    // is 1, close is 3, and the run {1,3} marks "bc" in "abcd".
    if (close == std::string::npos) continue;
    text.erase(close, 4);
    upper.erase(close, 4);
    // The control counts positions up to 16 bits in a run record; a run
    // beyond that is left plain rather than wrapped onto other text.
    if (close > open && close <= 0xFFFF) result.runs.push_back({uint16_t(open), uint16_t(close)});
  }
  // Closing tags left over after the last run are removed.
  for (size_t close; (close = upper.find("</B>")) != std::string::npos;) {
    text.erase(close, 4);
    upper.erase(close, 4);
  }
  result.text = text;
  return result;
}

std::vector<std::string> MsgMeasuredLines(const std::string& source) {
  const std::string text = source.empty() ? std::string(" ") : source;
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      // A trailing piece is kept only when it is not empty, so "a\r\n" is one line, while
      // "\r\n\r\n" is two empty ones.
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

int MsgLineHeight(int fontHeight, int externalLeading, const std::string& faceName) {
  return fontHeight + externalLeading + (SameTextTrimmed(faceName, "MS PGothic") ? 1 : 0);
}

MsgSize MsgTextSize(const std::vector<int>& lineExtents, int lineHeight) {
  MsgSize size;
  for (int cx : lineExtents) {
    if (cx < 0) cx = 0;
    // The width is the widest line plus 10, capped at 600. Each line counts its wrapped rows: cx
    // 1250 gives 1250/600+1 = 3 rows.
    if (cx + 10 > size.width) size.width = cx + 10;
    size.height += (cx / kMsgMaxTextWidth + 1) * lineHeight;
  }
  if (size.width > kMsgMaxTextWidth) size.width = kMsgMaxTextWidth;
  return size;
}

MsgSize MsgWindowSize(int controlWidth, int controlHeight, const MsgFrameMetrics& m) {
  // Narrow controls get wider side margins and short ones taller margins. Control 150x20 with
  // frame 3 and caption 19 gives a width of 338, raised to 360, and a height of 20+36+90+6+19 =
  // 171.
  const int side = controlWidth < 200 ? 64 : 32;
  const int vertical = controlHeight < 39 ? 45 : 32;
  MsgSize size;
  size.width = controlWidth + 54 + 2 * side + 2 * m.frameWidth;
  if (size.width < 360) size.width = 360;
  size.height = controlHeight + 36 + 2 * vertical + 2 * m.frameHeight + m.captionHeight;
  return size;
}

int MsgFitControlHeight(int controlHeight, int workHeight, int lineHeight, const MsgFrameMetrics& m) {
  // Room is measured with the smaller vertical margin of 32.
  int room = workHeight - (36 + 2 * 32 + 2 * m.frameHeight + m.captionHeight);
  if (room < lineHeight) room = lineHeight;
  return controlHeight > room ? room : controlHeight;
}

MsgRect MsgControlRect(int clientWidth, int clientHeight, int controlWidth, int controlHeight) {
  MsgRect r;
  // Centred in the area right of the strip and above the 36-pixel band; the height reaches to 39
  // pixels above the bottom.
  r.x = 54 + (clientWidth - 54 - controlWidth) / 2;
  r.y = (clientHeight - 36 - controlHeight) / 2;
  r.width = controlWidth;
  r.height = clientHeight - r.y - 39;
  return r;
}

MsgRect MsgButtonRect(int index, int count, int clientWidth, int clientHeight) {
  MsgRect r;
  // Buttons are right-aligned 70 pixels apart; with 3 buttons in width 400 their left edges are at
  // 180, 250 and 320.
  r.x = clientWidth - 80 - 70 * (count - 1 - index);
  r.y = clientHeight - 29;
  r.width = 70;
  r.height = 23;
  return r;
}

int MsgAltCharButton(const std::string captions[3], char typed) {
  const char upper = (typed >= 'a' && typed <= 'z') ? char(typed - 32) : typed;
  int chosen = -1;
  // Walks down from slot 2, so the lowest matching slot wins. c[1] is the character after a
  // leading '&': "&Yes" matches 'y' or 'Y'.
  for (int i = 2; i >= 0; --i) {
    const std::string& c = captions[i];
    if (c.size() >= 2 && (c[1] == typed || c[1] == upper)) chosen = i;
  }
  return chosen;
}

// Only the letter keys count: other key codes that read as lower-case
// letters (numeric pad, F1 to F11) must not choose a button.
int MsgLetterButton(const std::string captions[3], uint32_t virtualKey) {
  if (virtualKey < 'A' || virtualKey > 'Z') return -1;
  int chosen = -1;
  for (int i = 0; i < 3; ++i) {
    const std::string& c = captions[i];
    if (c.empty()) continue;
    const size_t amp = c.find('&');
    // The key is the character after '&', or the first character when there is none; a later
    // matching slot overrides an earlier one.
    const size_t at = amp == std::string::npos ? 0 : amp + 1;
    if (at >= c.size()) continue;
    char key = c[at];
    if (key >= 'a' && key <= 'z') key = char(key - 32);
    if (uint32_t(static_cast<unsigned char>(key)) == virtualKey) chosen = i;
  }
  return chosen;
}

int MsgStepFocus(int index, int step, int count) {
  if (count < 1) count = 1;
  int next = index + step;
  // Wraps at both ends: index 0 with step -1 among 3 gives 2, and index 2 with step +1 gives 0; a
  // count below 1 counts as 1.
  if (next < 0) next += count;
  return next % count;
}

int MsgFocusCount(bool secondFilled, bool thirdFilled) { return thirdFilled ? 3 : secondFilled ? 2 : 1; }
