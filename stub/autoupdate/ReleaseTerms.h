// The [Release] values of a signed information file: the product and channel
// it is for, its staged rollout, halt and minimum version, and when it was
// issued. Read once, checked for shape; ReleaseCheck decides whether they
// fit this agent, Rollout what the agent does with them.
#pragma once
#include <cstdint>
#include <string>

#include "autoupdate/ReleaseCheck.h"
#include "foundation/Result.h"

struct ReleaseTerms {
  ProductIdentity product;
  std::string channel;
  int rolloutPercent = 100;  // 0..100
  bool halted = false;
  int64_t minimumVersion = 0;  // 0: none
  int64_t issuedUtc = 0;       // seconds since 1970 UTC
};

// ReleaseTermsMalformed with "Key=value" of the first bad value.
Result<ReleaseTerms, ReleaseFault> ReadReleaseTerms(const InfoValue& value);
