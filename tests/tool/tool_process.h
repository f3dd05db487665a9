// Runs the tavikcan tool (or another program of the build) as a child process and
// collects its output and exit code: all at once (RunTool), or while it runs
// (ToolProcess: wait for a line, interrupt it, then collect the rest).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavikcan::tool::test {

struct ToolRun {
    int exitCode = -1;  // -1: killed after the deadline or could not start
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // stderr on a pseudo-terminal instead of a pipe, so that the program takes it for an
    // interactive one (line breaks come back as "\n", as from a pipe). POSIX only: see
    // CanGiveATerminal.
    bool stderrTerminal = false;
};

// True where the runner works (POSIX, and Windows, Wine included); tests skip elsewhere.
bool CanRunTool();
// True where the runner can give a child a terminal for stderr and still read it
// (POSIX pseudo-terminals; Windows has no such thing for a console).
bool CanGiveATerminal();

// A child process that runs while the test looks at its output. The destructor kills
// and reaps a child that still runs (only this child, by the pid or handle it was
// started with). Output is collected as the program wrote it, except that on Windows
// the line ends of its text mode ("\r\n") are read back as "\n", so that tests compare
// the same text on every platform.
class ToolProcess {
  public:
    // `input`: bytes the child reads on stdin, through a pipe that is closed after them
    // (at most 4 KiB: they are written before the child starts). Without them the child
    // inherits the test's stdin (POSIX) or reads NUL (Windows).
    ToolProcess(const std::string& path, const std::vector<std::string>& args,
                ProcessOptions options = {}, const std::optional<std::string>& input = {});
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Started() const;
    // Reads output until stdout (or, with `onStderr`, stderr) holds `part`, the child
    // closes both, or `deadline` passes; true when `part` is there.
    bool WaitForOutput(const std::string& part, std::chrono::milliseconds deadline,
                       bool onStderr = false);
    // Sends what Ctrl-C sends: SIGINT, or on Windows a console control event (Ctrl-Break
    // to the child's process group when the test shares its console with the child,
    // Ctrl-C on the child's own console otherwise). Where no event can be sent, the
    // child is terminated instead (exit code 1), and the test sees it fail.
    void Interrupt();
    // Sends SIGTERM, as `kill` or a service manager does; false where there is no such
    // request for another process (Windows), and nothing is sent.
    bool Terminate();
    // Reads the rest of the output and waits for the exit; kills the child when it
    // outlasts `deadline`.
    ToolRun Finish(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    const std::string& Out() const { return run_.out; }
    const std::string& Err() const { return run_.err; }

  private:
    // Reads what is there, waiting up to `wait`; false once both streams are closed.
    bool Pump(std::chrono::milliseconds wait);
    void CloseStreams();

#ifdef _WIN32
    struct WindowsChild;
    std::unique_ptr<WindowsChild> child_;
#else
    int pid_ = -1;
    int fds_[2] = {-1, -1};  // stdout, stderr (the pseudo-terminal's master side)
#endif
    bool finished_ = false;
    ToolRun run_;
};

// Runs the program at `path` with `args`; a run that outlasts `deadline` is killed.
ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds deadline = std::chrono::seconds(60),
                   ProcessOptions options = {});
// Runs the tool (TAVIKCAN_TOOL_PATH) with `args`.
ToolRun RunTool(const std::vector<std::string>& args,
                std::chrono::milliseconds deadline = std::chrono::seconds(60),
                ProcessOptions options = {});
// The same with `input` on its stdin (see ToolProcess).
ToolRun RunToolWithInput(const std::vector<std::string>& args, const std::string& input,
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace tavikcan::tool::test
