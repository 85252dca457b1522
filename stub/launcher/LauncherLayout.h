// The launcher window's geometry and the activity bar's counter: the parts
// of the window that need no system.
#pragma once

constexpr int kLauncherWidth = 492;
constexpr int kLauncherHeight = 110;

struct LauncherRect {
  int x, y, width, height;
};

// Character sets 177 (Hebrew) and 178 (Arabic) read right to left.
bool IsRightToLeftCharset(int charset);
LauncherRect LabelRect(int charset);
LauncherRect ProgressRect();
LauncherRect ActivityRect(int charset);
// Centred in a work area; each division truncates toward zero.
void CenteredPosition(int workLeft, int workTop, int workWidth, int workHeight, int& x, int& y);
// The activity counter after one step: 1, 2, 3, 4, 5, 0, 1, ...
int NextActivity(int counter);
