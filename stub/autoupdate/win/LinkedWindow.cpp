#include "autoupdate/win/LinkedWindow.h"

#include "autoupdate/AgentState.h"

void NotifyLinkedWindow(unsigned code, LPARAM lParam) {
  const AgentState& state = Agent();
  if (state.linkedWindow != 0 && state.linkedMessage != 0)
    PostMessageA(HWND(state.linkedWindow), state.linkedMessage, WPARAM(code), lParam);
}

