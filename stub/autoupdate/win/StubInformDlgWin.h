// The inform dialog: a resizable window with the notice's rich text and,
// with a web address, a bottom strip whose centred button opens it.
#pragma once
#include <windows.h>

#include <string>

enum class TextDirection { LeftToRight, RightToLeft };
// Blocks until the dialog is closed. An empty message opens the address
// directly (true) or does nothing (false).
bool ShowInformNotice(HWND owner, const std::string& caption, const std::string& buttonText,
                      const std::string& message, const std::string& webAddress, int width, int height,
                      TextDirection direction, const std::string& faceName, int pointSize, int charSet);

// Child ids, so that tools can tell the parts apart.
constexpr int kInformTextId = 100;
constexpr int kInformButtonId = 1;
