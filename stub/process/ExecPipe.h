// The parts of running a command with captured output that need no system.
#pragma once
#include <string>

// The command quoted when it holds a space and no quote, then one space and
// the parameters when there are any.
std::string PipedCommandLine(const std::string& command, const std::string& parameters);
// The error text of a start failure.
std::string PipedStartError(const std::string& commandLine, const std::string& lastErrorText);
constexpr int kPipedStartFailure = 21;
constexpr size_t kPipedMaxCommandLine = 32766;
constexpr size_t kPipedReadSize = 30000;
// The wait of the next poll round: from 100 ms down by 10 to 10 ms once
// output has arrived.
int NextPollInterval(int interval, bool haveOutput);
constexpr int kFirstPollInterval = 100;
