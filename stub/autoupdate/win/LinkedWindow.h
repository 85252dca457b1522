// The application window linked to the agent (wm_LocalMsg), which hears of
// the agent's steps.
#pragma once
#include <windows.h>

#include "autoupdate/AgentState.h"

// Posts the linked window's message with a notification code when a window
// is linked.
void NotifyLinkedWindow(const AgentState& state, unsigned code, LPARAM lParam);
