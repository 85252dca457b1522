/*
 * Unit tests for the portable half of the message box: markup parsing, caption and flag
 * preparation, button sets and captions, keyboard lookup, text measuring and layout. Every
 * function is checked on its own with no window created. Expected values are worked out by hand
 * from the inputs, so a changed margin, limit or rule shows up here as a changed number.
 */
#include "msgbox/MsgBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Renders the bold runs as half-open ranges so that a whole run list compares as one string. For
// example, a run over offsets 5 to 7 prints as "[5,8)".
std::string Runs(const MsgMarkup& m) {
  std::string out;
  for (const MsgBoldRun& r : m.runs) out += "[" + std::to_string(r.first) + "," + std::to_string(r.last) + ")";
  return out;
}

}  // namespace

// <P> gives CR LF and <t> a tab, as does a doubled backslash before n or t. B tags in either case
// open and close bold runs, counted in offsets of the output text. An unclosed, stray or empty
// bold tag leaves no run, and the extra bracket in "<<b>" is dropped. An incomplete tag such as
// "<B" stays literal.
TEST(MsgMarkup, TagsBecomeLineBreaksTabsAndBoldRuns) {
  struct Case {
    const char* in;
    const char* text;
    const char* runs;
  } cases[] = {
      {"one<P><b>two</B>", "one\r\ntwo", "[5,8)"},
      {"a<B>b</b>c<B>d</B>", "abcd", "[1,2)[3,4)"},
      {"open <B>no end", "open no end", ""},
      {"</B>stray<b>x</b>", "strayx", "[5,6)"},
      {"x</b>y</B>", "xy", ""},
      {"a</B>b<B>c</B>d</B>", "abcd", "[2,3)"},
      {"<B></B>empty", "empty", ""},
      {"t<t>u<p>v\\\\nw\\\\tz", "t\tu\r\nv\r\nw\tz", ""},
      {"<<b>ERROR</b><P><P>text<P>", "ERROR\r\n\r\ntext\r\n", "[0,5)"},
      {"", "", ""},
      {"<B", "<B", ""},
      {"<", "<", ""},
  };
  for (const Case& c : cases) {
    const MsgMarkup m = ParseMsgMarkup(c.in);
    EXPECT_EQ(m.text, c.text) << c.in;
    EXPECT_EQ(Runs(m), c.runs) << c.in;
  }
}

// The far run would start at offset 70001, past 65535, so it is left out. The text still keeps all
// 1 + 70000 + 3 = 70004 characters.
TEST(MsgMarkup, RunsBeyondSixteenBitsAreLeftPlainNotWrapped) {
  const std::string text = "<b>a</b>" + std::string(70000, 'x') + "<b>far</b>";
  const MsgMarkup m = ParseMsgMarkup(text);
  EXPECT_EQ(m.text.size(), 70004u);
  EXPECT_EQ(Runs(m), "[0,1)");
}

// Heading puts the caption in bold above the text and upper-cases a built-in caption such as
// "Error". In every style, character sets 177 and 178 add the 0x180000 bits and TitleCloseGreyed
// adds kMsgCloseGreyed.
TEST(MsgShow, EachCaptionStyleGivesItsTextAndFlags) {
  const struct {
    MsgCaptionStyle style;
    const char* text;  // for "t" captioned "Error"
    uint32_t closeFlag;
  } cases[] = {
      {MsgCaptionStyle::Heading, "<<b>ERROR</b><P><P>t<P>", 0},
      {MsgCaptionStyle::Title, "t", 0},
      {MsgCaptionStyle::TitleCloseGreyed, "t", kMsgCloseGreyed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.style));
    EXPECT_EQ(ShowMsgText(c.style, "t", "Error"), c.text);
    EXPECT_EQ(ShowMsgFlags(c.style, 0x24, 1), 0x24u | c.closeFlag);
    EXPECT_EQ(ShowMsgFlags(c.style, 0x24, 177), 0x24u | 0x180000u | c.closeFlag);  // right to left
    EXPECT_EQ(ShowMsgFlags(c.style, 0x10, 178), 0x10u | 0x180000u | c.closeFlag);
    // Already right-aligned or greyed: no carry into the next bit.
    EXPECT_EQ(ShowMsgFlags(c.style, 0x80000, 177), 0x180000u | c.closeFlag);
    // The bits are ORed in, not added, so flags already set come out unchanged.
    EXPECT_EQ(ShowMsgFlags(c.style, kMsgCloseGreyed, 1), kMsgCloseGreyed);
  }
  // A caption of its own stays as written in the heading; a built-in one is
  // shouted.
  EXPECT_EQ(ShowMsgText(MsgCaptionStyle::Heading, "t", "Erreur"), "<<b>Erreur</b><P><P>t<P>");
}

// Kind 2 fills an empty button list and caption with kMsgDefaultButtons and "Confirm". Values
// already given are left as they are.
TEST(MsgShow, Defaults) {
  std::string buttons, caption;
  FillMsgDefaults(buttons, caption, 2);
  EXPECT_EQ(buttons, kMsgDefaultButtons);
  EXPECT_EQ(caption, "Confirm");
  buttons = "|Oui|";
  caption = "Titre";
  FillMsgDefaults(buttons, caption, 0);
  EXPECT_EQ(buttons, "|Oui|");
  EXPECT_EQ(caption, "Titre");
}

// Each case lists, in button order, the result each button returns and the caption-list item it
// shows. Flags 6 and 15 give no buttons at all.
TEST(MsgButtons, SetsCaptionsAndDecodedFlags) {
  struct Case {
    uint32_t flags;
    std::vector<int> results;
    std::vector<int> items;
  } cases[] = {
      {0, {1}, {0}},       {1, {1, 2}, {0, 1}},       {2, {3, 4, 5}, {4, 5, 6}}, {3, {6, 7, 2}, {2, 3, 1}},
      {4, {6, 7}, {2, 3}}, {0x35, {4, 2}, {5, 1}}, {6, {}, {}},              {15, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> results, items;
    for (const MsgButtonSpec& b : MsgButtonSet(c.flags)) {
      results.push_back(b.result);
      items.push_back(b.captionItem);
    }
    EXPECT_EQ(results, c.results) << c.flags;
    EXPECT_EQ(items, c.items) << c.flags;
  }
  // 0x50 and 0 give no icon id, and ChooseIcon then falls back to the program's own icon.
  EXPECT_EQ(MsgIconId(0x10), 32513u);
  EXPECT_EQ(MsgIconId(0x24), 32514u);
  EXPECT_EQ(MsgIconId(0x30), 32515u);
  EXPECT_EQ(MsgIconId(0x40), 32516u);
  EXPECT_EQ(MsgIconId(0x50), 0u);
  EXPECT_EQ(MsgIconId(0), 0u);
  // The default index may lie past the buttons that exist; MsgStepFocus wraps it later.
  EXPECT_EQ(MsgDefaultIndex(0x433), 4);

  // Captions are taken from the '|'-separated list by item number. An item the list does not
  // reach, or an empty list, falls back to the built-in caption with its ampersand.
  EXPECT_EQ(MsgButtonCaption(kMsgDefaultButtons, 3), "&No");
  EXPECT_EQ(MsgButtonCaption("|Ja|Nein|", 1), "Nein");
  EXPECT_EQ(MsgButtonCaption("|Ja|Nein|", 6), "&Ignore");  // short list: built-in caption
  EXPECT_EQ(MsgButtonCaption("", 0), "&OK");
}

// Alt+letter matches the second character of each caption, case aside, which is the accelerator
// when the caption starts with an ampersand. The left-most match wins, and "N" has no second
// character.
TEST(MsgKeyboard, AltLettersAccelerators) {
  const std::string yesNoCancel[3] = {"&Yes", "&No", "&Cancel"};
  EXPECT_EQ(MsgAltCharButton(yesNoCancel, 'n'), 1);
  EXPECT_EQ(MsgAltCharButton(yesNoCancel, 'Y'), 0);
  EXPECT_EQ(MsgAltCharButton(yesNoCancel, 'x'), -1);
  const std::string twins[3] = {"&Retry", "&Run", ""};
  EXPECT_EQ(MsgAltCharButton(twins, 'r'), 0);  // left-most
  const std::string bare[3] = {"Ok", "N", ""};
  EXPECT_EQ(MsgAltCharButton(bare, 'k'), 0);  // second character, ampersand or not
  EXPECT_EQ(MsgAltCharButton(bare, 'n'), -1);

  // A plain key matches the character after an ampersand, or the first character of a caption
  // without one. The right-most match wins, so 'N' picks "An&nuler" over "Non", and "x&" offers
  // nothing after its ampersand.
  EXPECT_EQ(MsgLetterButton(yesNoCancel, 'N'), 1);
  EXPECT_EQ(MsgLetterButton(yesNoCancel, 'C'), 2);
  EXPECT_EQ(MsgLetterButton(twins, 'R'), 1);  // right-most
  const std::string plain[3] = {"Oui", "Non", "An&nuler"};
  EXPECT_EQ(MsgLetterButton(plain, 'O'), 0);  // first character without ampersand
  EXPECT_EQ(MsgLetterButton(plain, 'N'), 2);
  const std::string edge[3] = {"x&", "", "&"};
  EXPECT_EQ(MsgLetterButton(edge, 'X'), -1);
  // Numeric pad 1 (0x61) and F1 (0x70) read as "a" and "p": no button.
  const std::string ap[3] = {"&Apply", "&Print", ""};
  EXPECT_EQ(MsgLetterButton(ap, 0x61), -1);
  EXPECT_EQ(MsgLetterButton(ap, 0x70), -1);
  EXPECT_EQ(MsgLetterButton(ap, 'P'), 1);

  // Steps wrap around the count, and a step of 0 only reduces the index. Default 4 of three
  // buttons becomes 1. The count is 1 plus one for each of the second and third buttons present.
  EXPECT_EQ(MsgStepFocus(0, -1, 3), 2);
  EXPECT_EQ(MsgStepFocus(2, 1, 3), 0);
  EXPECT_EQ(MsgStepFocus(0, 1, 2), 1);
  EXPECT_EQ(MsgStepFocus(0, -1, 1), 0);
  EXPECT_EQ(MsgStepFocus(4, 0, 3), 1);  // default index 4 of three buttons
  EXPECT_EQ(MsgFocusCount(true, true), 3);
  EXPECT_EQ(MsgFocusCount(true, false), 2);
  EXPECT_EQ(MsgFocusCount(false, false), 1);
}

// Lines split only on CR LF: one trailing CR LF adds no line, a lone CR or LF stays inside its
// line, and empty text is measured as a single space.
TEST(MsgMeasure, LinesAndSizes) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {" "}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\rb\nc", {"a\rb\nc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MsgMeasuredLines(c.text), c.lines) << c.text;

  // For Tahoma with no leading the line height is the font height. The second face, written with
  // spaces and in lower case, gives 16 from a height of 13 and a leading of 2.
  EXPECT_EQ(MsgLineHeight(13, 0, "Tahoma"), 13);
  EXPECT_EQ(MsgLineHeight(13, 2, " ms pgothic "), 16);

  // The width is the widest line plus 10, capped at 600. Each line takes extent / 600 + 1 rows:
  // 1500 takes 3 rows of 13, while 100, 250 and 0 take one each. 599 takes one row but 600 already
  // takes two.
  MsgSize s = MsgTextSize({1500}, 13);
  EXPECT_EQ(s.width, 600);
  EXPECT_EQ(s.height, 39);
  s = MsgTextSize({100, 250, 0}, 13);
  EXPECT_EQ(s.width, 260);
  EXPECT_EQ(s.height, 39);
  s = MsgTextSize({599, 600}, 10);
  EXPECT_EQ(s.width, 600);
  EXPECT_EQ(s.height, 10 + 20);
}

// Widening starts at the measured width and grows by 10 until the reported height is no more than
// the plain height.
TEST(MsgMeasure, BoldWideningStopsAtTheFirstFitOrTakesTheWidestAsked) {
  std::vector<int> tried;
  // Fits once 30 wider.
  int width = MsgFitBoldWidth(200, 26, [&](int w) {
    tried.push_back(w);
    return MsgSize{w, w >= 230 ? 26 : 39};
  });
  EXPECT_EQ(width, 230);
  EXPECT_EQ(tried, (std::vector<int>{200, 210, 220, 230}));
  tried.clear();
  // Never fits: the widest width asked for, plus 10.
  width = MsgFitBoldWidth(100, 13, [&](int w) {
    tried.push_back(w);
    return MsgSize{w == 150 ? 480 : w, 26};
  });
  // The 480 reported for width 150 is what the final try and the result are built on.
  EXPECT_EQ(tried.size(), 22u);
  EXPECT_EQ(tried.back(), 490);
  EXPECT_EQ(width, 490);
}

// With 3-pixel frames and an 18-pixel caption, the window adds 54 + 64 + 6 to the control width
// and 36 + 64 + 6 + 18 to its height. The two small controls get 128 and 90 + 24 instead. Any
// width under 360 is raised to 360.
TEST(MsgLayout, WindowControlAndButtons) {
  const MsgFrameMetrics m{3, 3, 18};
  MsgSize w = MsgWindowSize(610, 39, m);
  EXPECT_EQ(w.width, 610 + 54 + 64 + 6);
  EXPECT_EQ(w.height, 39 + 36 + 64 + 6 + 18);
  w = MsgWindowSize(100, 13, m);
  EXPECT_EQ(w.width, 360);  // 100 + 54 + 128 + 6 = 288, raised to the minimum
  EXPECT_EQ(w.height, 13 + 36 + 90 + 24);
  w = MsgWindowSize(199, 38, m);
  EXPECT_EQ(w.width, 199 + 54 + 128 + 6);
  EXPECT_EQ(w.height, 38 + 36 + 90 + 24);
  w = MsgWindowSize(200, 39, m);
  EXPECT_EQ(w.width, 360);

  // A control that fits the work area less the window's own 124 pixels is kept. A taller one is
  // cut to that room, but never below one line.
  EXPECT_EQ(MsgFitControlHeight(390, 1000, 13, m), 390);
  EXPECT_EQ(MsgFitControlHeight(13000, 1000, 13, m), 1000 - (36 + 64 + 6 + 18));
  EXPECT_EQ(MsgFitControlHeight(13000, 50, 13, m), 13);

  // The control sits right of the 54-pixel strip, centred in the width left over. It is centred
  // vertically above the 36-pixel band: (139 - 36 - 39) / 2 = 32.
  MsgRect r = MsgControlRect(728, 139, 610, 39);
  EXPECT_EQ(r.x, 54 + (728 - 54 - 610) / 2);
  EXPECT_EQ(r.y, 32);
  EXPECT_EQ(r.width, 610);
  EXPECT_EQ(r.height, 139 - 32 - 39);
  r = MsgControlRect(100, 30, 200, 13);  // narrower than the strip: halves truncate toward zero
  EXPECT_EQ(r.x, 54 + (-154) / 2);
  EXPECT_EQ(r.y, (30 - 36 - 13) / 2);

  // Buttons are 70 by 23 and sit 29 pixels above the bottom. The last is 80 from the right edge
  // and each earlier one 70 further left. A single button takes the right-most place.
  const int lefts[3] = {354 - 220, 354 - 150, 354 - 80};
  for (int i = 0; i < 3; ++i) {
    r = MsgButtonRect(i, 3, 354, 140);
    EXPECT_EQ(r.x, lefts[i]);
    EXPECT_EQ(r.y, 111);
    EXPECT_EQ(r.width, 70);
    EXPECT_EQ(r.height, 23);
  }
  EXPECT_EQ(MsgButtonRect(0, 1, 354, 140).x, 274);
}
