/*
 * Fixed child rectangles of the launcher window in client pixels, mirrored for the two
 * right-to-left character sets, plus centring and the activity counter's wrap.
 */
#include "launcher/LauncherLayout.h"

bool IsRightToLeftCharset(int charset) { return charset == 177 || charset == 178; }

LauncherRect LabelRect(int charset) { return {IsRightToLeftCharset(charset) ? 122 : 70, 20, 340, 18}; }

LauncherRect ProgressRect() { return {70, 38, 392, 13}; }

LauncherRect ActivityRect(int charset) { return {IsRightToLeftCharset(charset) ? 70 : 416, 20, 46, 13}; }

void CenteredPosition(int workLeft, int workTop, int workWidth, int workHeight, int& x, int& y) {
  x = workLeft + (workWidth - kLauncherWidth) / 2;
  y = workTop + (workHeight - kLauncherHeight) / 2;
}

// From 5 the next value, 6, is above 5, so the counter wraps to 0 and then starts at 1 again.
int NextActivity(int counter) { return counter + 1 > 5 ? 0 : counter + 1; }
