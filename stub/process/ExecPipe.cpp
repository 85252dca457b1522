/*
 * Builds the command line and the start-error text for running a command with captured output, and
 * shortens the poll wait once output arrives.
 */
#include "process/ExecPipe.h"

#include "foundation/Text.h"

std::string PipedCommandLine(const std::string& command, const std::string& parameters) {
  std::string line = command;
  if (line.find(' ') != std::string::npos && line.find('"') == std::string::npos) line = Quote(line);
  if (!parameters.empty()) line += " " + parameters;
  return line;
}

std::string PipedStartError(const std::string& commandLine, const std::string& lastErrorText) {
  if (commandLine.size() > kPipedMaxCommandLine) return "Command line is too long";
  // Only the first 256 characters of the command line go into the message.
  return commandLine.substr(0, 256) + " --- " + lastErrorText;
}

int NextPollInterval(int interval, bool haveOutput) { return haveOutput && interval > 10 ? interval - 10 : interval; }
