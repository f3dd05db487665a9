#include "tool_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tavikcan::tool::test {

#ifdef _WIN32
bool CanRunTool() {
    return false;
}
ToolProcess::ToolProcess(const std::string&, const std::vector<std::string>&, ProcessOptions) {}
ToolProcess::~ToolProcess() = default;
bool ToolProcess::WaitForOutput(const std::string&, std::chrono::milliseconds, bool) {
    return false;
}
void ToolProcess::Interrupt() {}
ToolRun ToolProcess::Finish(std::chrono::milliseconds) {
    return run_;
}
bool ToolProcess::Pump(std::chrono::milliseconds) {
    return false;
}
void ToolProcess::CloseStreams() {}
#else
bool CanRunTool() {
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

ToolProcess::ToolProcess(const std::string& path, const std::vector<std::string>& args,
                         ProcessOptions options) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::string terminal;
    if (pipe(outPipe) != 0) {
        return;
    }
    if (options.stderrTerminal) {
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0 ||
            ptsname(errPipe[0]) == nullptr) {
            if (errPipe[0] >= 0)
                close(errPipe[0]);
            errPipe[0] = -1;
        } else {
            terminal = ptsname(errPipe[0]);
        }
    } else if (pipe(errPipe) != 0) {
        errPipe[0] = -1;
    }
    if (errPipe[0] < 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    std::vector<std::string> argvStrings;
    argvStrings.push_back(path);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        int errFd = errPipe[1];
        if (!terminal.empty()) {
            errFd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
            termios settings{};
            if (errFd >= 0 && tcgetattr(errFd, &settings) == 0) {
                settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // "\n" stays "\n"
                tcsetattr(errFd, TCSANOW, &settings);
            }
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        if (errFd != STDERR_FILENO)
            close(errFd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    if (errPipe[1] >= 0)
        close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }
    pid_ = pid;
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !finished_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseStreams();
}

void ToolProcess::CloseStreams() {
    for (int& fd : fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool ToolProcess::Pump(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) {
        return false;
    }
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds_[i], buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? run_.out : run_.err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of the pipe, or EIO: a pseudo-terminal whose last user closed it.
            close(fds_[i]);
            fds_[i] = -1;
        }
    }
    return fds_[0] >= 0 || fds_[1] >= 0;
}

bool ToolProcess::WaitForOutput(const std::string& part, std::chrono::milliseconds deadline,
                                bool onStderr) {
    const auto end = Clock::now() + deadline;
    const std::string& text = onStderr ? run_.err : run_.out;
    while (text.find(part) == std::string::npos) {
        const auto left = Left(end);
        if (left.count() == 0 || !Pump(left)) {
            return text.find(part) != std::string::npos;
        }
    }
    return true;
}

void ToolProcess::Interrupt() {
    if (pid_ > 0 && !finished_)
        kill(pid_, SIGINT);
}

ToolRun ToolProcess::Finish(std::chrono::milliseconds deadline) {
    if (pid_ <= 0 || finished_) {
        return run_;
    }
    const auto end = Clock::now() + deadline;
    while (Pump(Left(end))) {
        if (Left(end).count() == 0) {
            run_.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
    }
    CloseStreams();
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    if (!run_.timedOut && WIFEXITED(status))
        run_.exitCode = WEXITSTATUS(status);
    return run_;
}
#endif

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds deadline, ProcessOptions options) {
    ToolProcess process(path, args, options);
    return process.Finish(deadline);
}

ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                ProcessOptions options) {
    return RunProgram(TAVIKCAN_TOOL_PATH, args, deadline, options);
}

}  // namespace tavikcan::tool::test
