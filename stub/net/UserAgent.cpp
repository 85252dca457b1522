/*
 * Builds the agent's User-Agent text from the installed version and a cleaned-up program name.
 */
#include "net/UserAgent.h"

#include "foundation/Text.h"

std::string AgentUserAgent(int64_t installedVersion, const std::string& programName) {
  std::string name;
  for (char c : programName.substr(0, 64)) {
    const unsigned char u = static_cast<unsigned char>(c);
    name += (u < 0x20 || u >= 0x7f || c == '(' || c == ')' || c == '\\') ? '_' : c;
  }
  // A negative version is sent as 0, and an empty name drops the bracketed comment.
  std::string text = "Brelok-Agent/" + IntToStr(installedVersion < 0 ? 0 : installedVersion);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}
