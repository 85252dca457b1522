/*
 * Posts a code to the linked window only when both its handle and message are nonzero.
 */
#include "autoupdate/win/LinkedWindow.h"

void NotifyLinkedWindow(const AgentState& state, unsigned code, LPARAM lParam) {
  if (state.linkedWindow != 0 && state.linkedMessage != 0)
    PostMessageA(HWND(state.linkedWindow), state.linkedMessage, WPARAM(code), lParam);
}

