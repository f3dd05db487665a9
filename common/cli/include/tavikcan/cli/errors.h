// The errors a program of the project reports to its user: a command line it cannot
// run, and a failure it has already put into words, each with its exit code.
#pragma once

#include <stdexcept>
#include <string>

#include "tavikcan/cli/exit_codes.h"

namespace tavikcan::cli {

// A command line the program cannot run: unknown option, missing value, bad number.
// Exit code kExitUsage.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure with its words and exit code (one of ExitCode).
class CommandError : public std::runtime_error {
  public:
    CommandError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const noexcept { return exitCode_; }

  private:
    int exitCode_;
};

}  // namespace tavikcan::cli
