/*
 * Runs a program as a child with its output sent to files, samples its CPU clock from outside and
 * ends it by signal. Running and Wait both learn of the child's end through Reap, which records it
 * in ended_ and status_; signals go out only while ended_ is false. The remaining helpers create
 * the directory for such files and read them back, whole or piece by piece.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tavikcan_bench {

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdoutPath, const std::string& stderrPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the spawn call.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is built from that and not from
    // errno.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    haveClock_ = clock_getcpuclockid(pid_, &clock_) == 0;
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !ended_) {
        Interrupt();
        Wait(std::chrono::seconds(10));
    }
}

std::optional<std::int64_t> ToolProcess::CpuNanoseconds() const {
    timespec used{};
    if (!haveClock_ || clock_gettime(clock_, &used) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

bool ToolProcess::Reap(bool block) {
    // Once reaped, the pid may be given to another process, so it must not be waited for again.
    if (ended_)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means the child still runs; neither branch is taken and ended_
    // stays false.
    if (got == pid_) {
        ended_ = true;
        status_ = status;
    } else if (got < 0) {
        ended_ = true;  // not our child any more: nothing left to wait for
        // A negative status makes Wait return nullopt, as no exit code is known.
        status_ = -1;
    }
    return ended_;
}

bool ToolProcess::Running() {
    return pid_ > 0 && !Reap(false);
}

void ToolProcess::Interrupt() {
    if (pid_ > 0 && !ended_)
        kill(pid_, SIGINT);
}

std::optional<int> ToolProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reaping comes before the clock check, so even a zero timeout notices a child that has
    // already ended.
    while (!Reap(false) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended_) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie.
        Reap(true);
        return std::nullopt;
    }
    if (status_ >= 0 && WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return std::nullopt;
}

std::string FileTail::ReadNew() {
    std::ifstream file(path_, std::ios::binary);
    if (!file)
        return {};
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Advances by the bytes actually read: at offset 100 in a 130-byte file, 30 bytes are returned
    // and the next call starts at 130.
    offset_ += text.size();
    return text;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavikcan_bench_XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a directory for the tool's output: " +
                                 std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace tavikcan_bench
