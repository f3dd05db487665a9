// Runs the tavikcan tool (or another program of the build) as a child process and
// collects its output and exit code.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavikcan::tool::test {

struct ToolRun {
    int exitCode = -1;  // -1: killed after the deadline or could not start
    bool timedOut = false;
    std::string out;
    std::string err;
};

// True where the runner works (POSIX); tests skip elsewhere.
bool CanRunTool();
// Runs the program at `path` with `args`; a run that outlasts `deadline` is killed.
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds deadline = std::chrono::seconds(60));
// Runs the tool (TAVIKCAN_TOOL_PATH) with `args`.
ToolRun RunTool(const std::vector<std::string>& args,
                std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace tavikcan::tool::test
