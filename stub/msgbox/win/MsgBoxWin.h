// The program's own modal message box: a coloured strip with an icon, a
// read-only rich-text control with the mark-up of MsgBox.h, and up to three
// buttons. Results use the standard dialog numbering (0: closed without a
// choice). One box at a time, from the GUI thread only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "msgbox/MsgBox.h"

// Kept for every later box; a size of 0 keeps the stored size.
void SetMsgBoxFont(const std::string& faceName, int32_t pointSize, int32_t charSet);

int32_t RunMsgBox(HWND parent, const std::string& text, const std::string& caption, uint32_t timeoutMs, uint32_t flags,
                  const std::string& buttonCaptions);

// How a box shows its caption and which window owns it (none: the window
// active when the box comes up).
struct MsgBoxDisplay {
  MsgBoxDisplay(MsgCaptionStyle style, HWND ownerWindow = nullptr) : caption(style), owner(ownerWindow) {}

  MsgCaptionStyle caption;
  HWND owner;
};

int32_t ShowMsgBox(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                   uint32_t flags, int32_t charSet, const std::string& buttonCaptions);

void ShowMsgError(MsgBoxDisplay display, const std::string& text, const std::string& caption, int32_t charSet,
                  const std::string& buttonCaptions);
void ShowMsgAttention(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                      int32_t charSet, const std::string& buttonCaptions);
bool AskMsgYesNo(MsgBoxDisplay display, const std::string& text, const std::string& caption, uint32_t timeoutMs,
                 int32_t charSet, const std::string& buttonCaptions);
bool AskMsgOkCancel(MsgBoxDisplay display, const std::string& text, const std::string& caption, int32_t charSet,
                    const std::string& buttonCaptions);

// Program end: the rich-text library kept since the first box is released
// and the face name cleared.
void ReleaseMsgBox();

constexpr const char kMsgBoxClass[] = "BMsgBox";
// Child ids, so that tools can tell the parts apart.
constexpr int kMsgTextControlId = 100;
constexpr int kMsgFirstButtonId = 1000;
