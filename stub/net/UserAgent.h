// The User-Agent the update agent sends, so that a publisher reading the
// server's log sees which product and version probe and download:
// "Brelok-Agent/<version> (<program name>)".
#pragma once
#include <cstdint>
#include <string>

// The program name is cut to 64 characters; characters a header comment
// may not hold (controls, parentheses, backslash, non-ASCII) become "_".
std::string AgentUserAgent(int64_t installedVersion, const std::string& programName);
