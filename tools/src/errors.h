// Exit codes of the tool and the texts that explain driver results and SDO aborts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavikcan::tool {

// Scripts rely on these; `tavikcan --help` lists them.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,     // an operation failed (any other driver error)
    kExitUsage = 2,       // bad command line: unknown option, bad number or index
    kExitDriver = 3,      // the driver library cannot be loaded or is incomplete
    kExitBridge = 4,      // no bridge found, connection refused, failed or lost
    kExitNoAnswer = 5,    // the node did not answer (unknown or silent node)
    kExitSdoAborted = 6,  // the node refused the SDO transfer (abort code)
};

// A failure the tool has already put into words, with its exit code.
class ToolError : public std::runtime_error {
  public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const noexcept { return exitCode_; }

  private:
    int exitCode_;
};

// "connection failed" for -12 and the other results of the open driver; "" if unknown.
std::string DriverResultText(std::int32_t result);
// "object does not exist in the object dictionary" for 0x06020000; "" if unknown.
std::string AbortCodeText(std::uint32_t abortCode);
// The exit code that fits a driver result.
int ExitCodeForDriverResult(std::int32_t result);

// Runs `body`, turning every error into a message on stderr (or a JSON error object on
// stdout with `json`) and an exit code.
template <class Body>
int RunReportingErrors(bool json, Body&& body);
int ReportCurrentException(bool json);

template <class Body>
int RunReportingErrors(bool json, Body&& body) {
    try {
        return body();
    } catch (...) {
        return ReportCurrentException(json);
    }
}

}  // namespace tavikcan::tool
