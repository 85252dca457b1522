// The screen, top-level windows, the shell's default verb and the
// suppression of AutoPlay while the program extracts.
#pragma once
#include <windows.h>

#include <string>

int GetScreenDpiY();
int PointsToPixels(int points);
void CenterInWorkArea(int width, int height, int& x, int& y);
HWND GetTopOwner(HWND window);
std::string GetWindowClassName(HWND window);
std::string GetWindowTextOf(HWND window);

bool ShellOpen(const std::string& file, const std::string& parameters, int showState);
void SetAutoPlaySuppression(bool on);
UINT GetAutoPlayMessage();
