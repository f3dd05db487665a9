// The tool (`tavikcan ...`) as a child process, for the benchmarks that measure what the
// tool itself costs: standard output and standard error into files, the child's CPU time
// (user and system, all its threads) at any moment from its process CPU clock, and an end
// by Ctrl-C (SIGINT) as a user gives it. Linux only.
//
// Threading: one thread owns the object; CpuNanoseconds may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavikcan_bench {

class ToolProcess {
  public:
    // Starts `program` with `args` (without the program itself); std::runtime_error when
    // it cannot be started.
    ToolProcess(const std::string& program, const std::vector<std::string>& args,
                const std::string& stdoutPath, const std::string& stderrPath);
    // A child still running is interrupted, then killed if it does not end within 10 s.
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // The CPU time the child has used so far; nullopt once it ended (or where the kernel
    // does not tell).
    std::optional<std::int64_t> CpuNanoseconds() const;
    // False once the child ended (it is reaped then; ExitStatus tells how).
    bool Running();
    // Sends SIGINT.
    void Interrupt();
    // Waits up to `timeout` for the end; then kills it. The exit code when the child
    // exited by itself, nullopt when a signal ended it or it had to be killed.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

  private:
    bool Reap(bool block);

    pid_t pid_ = -1;
    clockid_t clock_{};
    bool haveClock_ = false;
    bool ended_ = false;
    int status_ = 0;
};

// The text a growing file gained since the last call (the tool's output as it writes).
class FileTail {
  public:
    explicit FileTail(std::string path) : path_(std::move(path)) {}
    std::string ReadNew();

  private:
    std::string path_;
    std::uint64_t offset_ = 0;
};

// A fresh private directory (mode 0700) for the tool's output files, removed with
// everything in it when the object goes; std::runtime_error when it cannot be made.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A whole file's text ("" when it cannot be read).
std::string FileText(const std::string& path);

}  // namespace tavikcan_bench
