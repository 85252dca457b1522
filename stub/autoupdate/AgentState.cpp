/*
 * Holds the single process-wide agent state and turns the switch overrides into and out of a
 * delimited list of integers.
 */
#include "autoupdate/AgentState.h"

#include "foundation/DelimitedList.h"
#include "foundation/Text.h"

AgentState& Agent() {
  static AgentState state;
  return state;
}

void ApplyTransientList(const std::string& list, uint8_t (&overrides)[kOverrideCount]) {
  for (int i = 0; i < kOverrideCount; ++i) {
    const int64_t missing = INT64_MIN;
    // A missing item keeps the current override, so a short list changes only its leading entries.
    int64_t value = SUB::ItemInt(list, i, missing);
    if (value != missing) overrides[i] = uint8_t(value);
  }
}

std::string TransientList(const uint8_t (&overrides)[kOverrideCount]) {
  SUB::Texts items;
  for (uint8_t value : overrides) items.push_back(IntToStr(value));
  return SUB::FromArray(items, false);
}
