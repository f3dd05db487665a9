/*
 * Runs a program as a child process and collects its output and exit code, with one implementation
 * for Windows and one for POSIX systems. The constructor starts the child with its streams
 * redirected; Pump then moves what has arrived into run_, and WaitForOutput and Finish call it in
 * a loop until their deadline. Nothing reaches run_ without one of them being called. Finish also
 * takes the exit code and sets finished_, after which no signal is sent to the child any more. If
 * the start fails there is no child, and Finish returns run_ as it stands.
 */
#include "tool_process.h"

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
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
    return true;
}

// The constructor below starts nothing when stderr is to be a terminal, so a test that needs one
// has to ask here first.
bool CanGiveATerminal() {
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: Finish casts the result to DWORD, where a negative value would become a wait of
// weeks. Less than a millisecond counts as 0, time up.
std::chrono::milliseconds Left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// UTF-8 to UTF-16. An empty text is returned early because MultiByteToWideChar reports a length of
// 0 as an error.
std::wstring Wide(const std::string& text) {
    if (text.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so neither call counts or
    // writes a terminating zero.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime split it again: quoted when it
// is empty or holds blanks or quotes, backslashes doubled only before a quote.
std::wstring QuotedArgument(const std::wstring& argument) {
    // Without blanks or quotes, backslashes have no special meaning, so C:\a\b passes unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    // Each round takes a run of backslashes, possibly none, and the character after it; what
    // follows the run decides how it is written.
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        // One backslash before a quote becomes three: two stand for the backslash, the third
        // escapes the quote. Before any other character the run stays as it is.
        quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        quoted.push_back(*it);
    }
    quoted.push_back(L'"');
    return quoted;
}

// A console's control events reach only the processes on it. A test program on a
// console of its own (run by hand on Windows) shares it with its children and sends
// Ctrl-Break to the child's process group. One without a console (ctest under Wine, a
// CI service) gives each child a hidden console of its own and, to interrupt it,
// joins that console for the moment it takes to send Ctrl-C there.
bool SharesItsConsole() {
    // Asked once and kept. While SendCtrlCToTheConsoleOf has joined a child's console, a new call
    // could find that one and give another answer.
    static const bool shares = GetConsoleWindow() != nullptr;
    return shares;
}

// Joining a console is process-wide: one interrupt at a time.
std::mutex& ConsoleLock() {
    static std::mutex lock;
    return lock;
}

// TRUE ends the handling here, before the default handler that would end this program. Other
// events are passed on.
BOOL WINAPI SwallowCtrlC(DWORD event) {
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

bool SendCtrlCToTheConsoleOf(DWORD processId) {
    std::lock_guard<std::mutex> guard(ConsoleLock());
    // A process can be attached to one console at most; AttachConsole fails while it still has
    // one.
    FreeConsole();
    if (!AttachConsole(processId))
        return false;
    // Ctrl-C reaches every process on the console, this one too while it is on it, and
    // may arrive after it has left: a handler that takes it stays. (Not "ignore Ctrl-C",
    // SetConsoleCtrlHandler(nullptr, TRUE): children would inherit that.) This program
    // has no console for a user to press Ctrl-C on.
    static const bool swallowing = SetConsoleCtrlHandler(SwallowCtrlC, TRUE) != 0;
    (void)swallowing;
    // Group 0 means every process on the console just joined, so the child needs no process group
    // of its own in this case.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    FreeConsole();
    return sent;
}

// Both values stand for "no handle": a pipe end not yet made is null, while a failed CreateFileW
// gives INVALID_HANDLE_VALUE. Setting null afterwards makes a second call do nothing.
void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

// Anonymous pipes cannot be waited on with a time-out, so a thread per stream reads
// them and hands the text over under a lock; the test's thread waits on the condition.
struct ToolProcess::WindowsChild {
    PROCESS_INFORMATION process{};
    HANDLE pipes[2] = {nullptr, nullptr};  // read ends: stdout, stderr
    std::thread readers[2];
    std::mutex mutex;
    std::condition_variable changed;
    std::string incoming[2];  // read, not yet taken by Pump
    bool closed[2] = {false, false};
    bool carriageReturn[2] = {false, false};  // a chunk ended in "\r": held back

    // Body of a reader thread, for one stream. It blocks in ReadFile without the lock and takes it
    // only to hand over the text, so Pump can go on meanwhile. "\r\n" becomes "\n", which lets the
    // tests expect the same text on every platform.
    void Read(int stream) {
        char buffer[4096];
        for (;;) {
            DWORD n = 0;
            const bool ok = ReadFile(pipes[stream], buffer, sizeof buffer, &n, nullptr) != 0;
            std::lock_guard<std::mutex> guard(mutex);
            if (!ok || n == 0) {
                // No "\n" can follow any more, so the "\r" held back was text of its own.
                if (carriageReturn[stream])
                    incoming[stream] += '\r';
                closed[stream] = true;
                changed.notify_all();
                return;
            }
            std::string& text = incoming[stream];
            for (DWORD i = 0; i < n; ++i) {
                // The flag outlives the chunk: "a\r" and then "\nb" give "a\nb". A "\r" before
                // anything else is put back, so "a\rb" stays as it is and "\r\r\n" becomes "\r\n".
                if (carriageReturn[stream] && buffer[i] != '\n')
                    text += '\r';
                carriageReturn[stream] = buffer[i] == '\r';
                if (!carriageReturn[stream])
                    text += buffer[i];
            }
            changed.notify_all();
        }
    }

    // The threads are joined before the handles they read from are closed. A join returns once the
    // stream has ended, so the child must have exited or been terminated before this runs.
    ~WindowsChild() {
        for (auto& reader : readers) {
            if (reader.joinable())
                reader.join();
        }
        for (auto& pipe : pipes)
            CloseIfOpen(pipe);
        CloseIfOpen(process.hThread);
        CloseIfOpen(process.hProcess);
    }
};

// Each step runs only if ready still holds. After a failure the handles are closed, the Windows
// error goes into run_.err and child_ stays null.
ToolProcess::ToolProcess(const std::string& path, const std::vector<std::string>& args,
                         ProcessOptions options, const std::optional<std::string>& input) {
    if (options.stderrTerminal)
        return;  // see CanGiveATerminal
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnds[2] = {nullptr, nullptr};
    HANDLE writeEnds[2] = {nullptr, nullptr};
    HANDLE stdinHandle = INVALID_HANDLE_VALUE;
    if (input) {
        HANDLE writeEnd = nullptr;
        const std::string& bytes = *input;
        DWORD written = 0;
        // The input is written before the child exists, so nobody reads it yet: it has to fit into
        // the pipe's buffer.
        if (CreatePipe(&stdinHandle, &writeEnd, &inherited, 4096) != 0) {
            SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
            if (!bytes.empty())
                WriteFile(writeEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr);
            // Closing the write end is what gives the child the end of its input after these
            // bytes.
            CloseHandle(writeEnd);
        }
    } else {
        // Without input the child reads from NUL and gets the end at once, instead of sharing the
        // test program's stdin.
        stdinHandle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
    }
    bool ready = stdinHandle != INVALID_HANDLE_VALUE && stdinHandle != nullptr;
    for (int i = 0; i < 2 && ready; ++i) {
        // Only the child's ends are inherited; the child's exit then ends the reads.
        ready = CreatePipe(&readEnds[i], &writeEnds[i], &inherited, 0) != 0 &&
                SetHandleInformation(readEnds[i], HANDLE_FLAG_INHERIT, 0) != 0;
    }
    auto child = std::make_unique<WindowsChild>();
    if (ready) {
        // The first word of the command line becomes the program's argv[0].
        std::wstring commandLine = QuotedArgument(Wide(path));
        for (const auto& arg : args)
            commandLine += L" " + QuotedArgument(Wide(arg));
        // The child inherits its three standard handles and nothing else: not the
        // simulator's sockets of this test, not the pipes of another child.
        HANDLE inheritedHandles[3] = {stdinHandle, writeEnds[0], writeEnds[1]};
        SIZE_T listSize = 0;
        // This call only reports the size needed; it fails by design, so its result is not
        // checked.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
        std::vector<char> listMemory(listSize);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
        ready = InitializeProcThreadAttributeList(list, 1, 0, &listSize) != 0;
        if (ready) {
            ready = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                              inheritedHandles, sizeof inheritedHandles, nullptr,
                                              nullptr) != 0;
            STARTUPINFOEXW startup{};
            // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT
            // below, makes Windows look at the attribute list behind the usual fields.
            startup.StartupInfo.cb = sizeof startup;
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
            startup.StartupInfo.wShowWindow = SW_HIDE;
            startup.StartupInfo.hStdInput = stdinHandle;
            startup.StartupInfo.hStdOutput = writeEnds[0];
            startup.StartupInfo.hStdError = writeEnds[1];
            startup.lpAttributeList = list;
            // The new process group is what Interrupt addresses with Ctrl-Break: its id is the
            // child's process id.
            const DWORD flags =
                (SharesItsConsole() ? CREATE_NEW_PROCESS_GROUP : CREATE_NEW_CONSOLE) |
                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
            // Inheritance must be TRUE for the handle list to apply. CreateProcessW may write into
            // the command line, hence data() of a string that is not const.
            ready = ready && CreateProcessW(Wide(path).c_str(), commandLine.data(), nullptr,
                                            nullptr, TRUE, flags, nullptr, nullptr,
                                            &startup.StartupInfo, &child->process) != 0;
            DeleteProcThreadAttributeList(list);
        }
    }
    // Why the start failed, before closing handles can change it: a run that could not
    // start says so instead of an exit code -1 without a word.
    const DWORD startError = ready ? 0 : GetLastError();
    CloseIfOpen(stdinHandle);
    // The parent's copies of the write ends have to go: while one is open, the pipe does not end
    // and the reader threads never finish.
    for (auto& end : writeEnds)
        CloseIfOpen(end);
    if (!ready) {
        run_.err = "the test runner could not start the program (Windows error " +
                   std::to_string(startError) + ")\n";
        for (auto& end : readEnds)
            CloseIfOpen(end);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        child->pipes[i] = readEnds[i];
        // The threads keep a raw pointer. It stays valid when the unique_ptr moves to child_, and
        // the destructor of WindowsChild joins them before the object is gone.
        child->readers[i] = std::thread([raw = child.get(), i] { raw->Read(i); });
    }
    child_ = std::move(child);
}

ToolProcess::~ToolProcess() {
    // The child has to end first: CloseStreams joins the readers, which wait for the end of its
    // output.
    if (child_ && !finished_) {
        TerminateProcess(child_->process.hProcess, 1);
        WaitForSingleObject(child_->process.hProcess, INFINITE);
    }
    CloseStreams();
}

bool ToolProcess::Started() const {
    return child_ != nullptr;
}

void ToolProcess::CloseStreams() {
    child_.reset();  // the readers end with the child's ends of the pipes
}

// Waits until there is text or both streams have ended, at most for the given time, and takes over
// what is there. False means that both have ended and their text is in run_.
bool ToolProcess::Pump(std::chrono::milliseconds wait) {
    if (!child_)
        return false;
    WindowsChild& child = *child_;
    std::unique_lock<std::mutex> lock(child.mutex);
    // The condition is checked before the first wait as well, so text that came between two calls
    // is not missed.
    child.changed.wait_for(lock, wait, [&] {
        return !child.incoming[0].empty() || !child.incoming[1].empty() ||
               (child.closed[0] && child.closed[1]);
    });
    run_.out += child.incoming[0];
    run_.err += child.incoming[1];
    child.incoming[0].clear();
    child.incoming[1].clear();
    return !(child.closed[0] && child.closed[1]);
}

void ToolProcess::Interrupt() {
    if (!child_ || finished_)
        return;
    const DWORD id = child_->process.dwProcessId;
    const bool sent = SharesItsConsole() ? GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id) != 0
                                         : SendCtrlCToTheConsoleOf(id);
    // An interrupt that cannot be delivered ends the child, so that Finish does not wait out its
    // whole deadline.
    if (!sent)
        TerminateProcess(child_->process.hProcess, 1);
}

// There is no SIGTERM to send here; false tells the caller that the child was left running.
bool ToolProcess::Terminate() {
    return false;
}

ToolRun ToolProcess::Finish(std::chrono::milliseconds deadline) {
    if (!child_ || finished_)
        return run_;
    const auto end = Clock::now() + deadline;
    // Once the time is up Left gives 0 and Pump only collects what is there. If a stream is still
    // open after that, the child is terminated and the run marked as timed out.
    while (Pump(Left(end))) {
        if (Left(end).count() == 0) {
            run_.timedOut = true;
            TerminateProcess(child_->process.hProcess, 1);
            break;
        }
    }
    // The streams can end a moment before the process does, so it gets what is left of the
    // deadline and one second more.
    const DWORD waited =
        WaitForSingleObject(child_->process.hProcess, static_cast<DWORD>(Left(end).count()) + 1000);
    if (waited != WAIT_OBJECT_0) {
        run_.timedOut = true;
        TerminateProcess(child_->process.hProcess, 1);
        WaitForSingleObject(child_->process.hProcess, INFINITE);
    }
    DWORD code = 0;
    // After a time-out the code would be that of TerminateProcess, not the program's own, so
    // exitCode keeps its initial value.
    if (!run_.timedOut && GetExitCodeProcess(child_->process.hProcess, &code))
        run_.exitCode = static_cast<int>(code);
    finished_ = true;
    // The process is gone, but its readers may still be handing over the last text; this goes on
    // until both have reported the end.
    while (Pump(std::chrono::milliseconds(0))) {
    }
    CloseStreams();
    return run_;
}
#else
bool CanRunTool() {
    return true;
}

bool CanGiveATerminal() {
    return true;
}

bool ToolProcess::Started() const {
    return pid_ > 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait without limit".
std::chrono::milliseconds Left(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

// Every failure before or in fork closes the descriptors opened so far and leaves pid_ unset, so
// that Started returns false.
ToolProcess::ToolProcess(const std::string& path, const std::vector<std::string>& args,
                         ProcessOptions options, const std::optional<std::string>& input) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::string terminal;
    if (pipe(outPipe) != 0) {
        return;
    }
    if (options.stderrTerminal) {
        // errPipe[0] is the terminal's master side, which the parent reads like a pipe. errPipe[1]
        // stays -1: the child opens the other side by its name. O_NOCTTY keeps it from becoming
        // the controlling terminal.
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0 ||
            ptsname(errPipe[0]) == nullptr) {
            if (errPipe[0] >= 0)
                close(errPipe[0]);
            errPipe[0] = -1;
        } else {
            // Copied at once, because ptsname may return a static buffer that the next call
            // overwrites.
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
    int inPipe[2] = {-1, -1};
    if (input) {
        const std::string& bytes = *input;
        // Written before the fork, with no reader yet, so the input has to fit into the pipe's
        // buffer. A short write counts as a failed start.
        if (pipe(inPipe) != 0 ||
            write(inPipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                if (fd >= 0)
                    close(fd);
            return;
        }
        // Closed before the fork, so the child gets no copy of it and sees the end of its input
        // after these bytes.
        close(inPipe[1]);
    }
    std::vector<std::string> argvStrings;
    argvStrings.push_back(path);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after the last string is in place; a vector that grows moves its
    // strings and would leave them dangling.
    for (auto& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The arguments are ready by now, so the child allocates no memory between fork and execv,
    // where another thread's lock on the heap could stay held for ever.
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
        if (inPipe[0] >= 0) {
            dup2(inPipe[0], STDIN_FILENO);
            close(inPipe[0]);
        }
        // dup2 puts the streams on the standard numbers; the originals are closed so that no extra
        // copy goes on into the program.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        // If open returned number 2 itself, closing it would take stderr away from the program.
        if (errFd != STDERR_FILENO)
            close(errFd);
        execv(argv[0], argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffers copied from
        // the test program; 127 is what a shell reports for a command it cannot find.
        _exit(127);
    }
    // The parent's copy of the write end must go, or the read would not see the end of the output
    // when the child exits.
    close(outPipe[1]);
    if (errPipe[1] >= 0)
        close(errPipe[1]);
    if (inPipe[0] >= 0)
        close(inPipe[0]);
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
        // Reaps the killed child, which would otherwise stay as a zombie for as long as the tests
        // run.
        waitpid(pid_, nullptr, 0);
    }
    CloseStreams();
}

void ToolProcess::CloseStreams() {
    // By reference, so that -1 is stored: a second call, as from the destructor after Finish,
    // closes nothing twice.
    for (int& fd : fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool ToolProcess::Pump(std::chrono::milliseconds wait) {
    // A stream that has ended is -1 here, and poll skips negative descriptors.
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0) {
        return false;
    }
    // A time-out and an interrupted poll both report "still open"; the callers check their own
    // deadline.
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        // POLLHUP can come while text is still waiting, so the stream is read on until read
        // returns 0. Each call takes at most 4096 bytes per stream; the rest waits for the next
        // one.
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

void ToolProcess::Interrupt() {
    // After Finish the child has been reaped and its number may belong to another process, hence
    // the check.
    if (pid_ > 0 && !finished_)
        kill(pid_, SIGINT);
}

bool ToolProcess::Terminate() {
    if (pid_ > 0 && !finished_)
        kill(pid_, SIGTERM);
    // True says that this platform has the signal, even when there was no running child to send it
    // to.
    return true;
}

ToolRun ToolProcess::Finish(std::chrono::milliseconds deadline) {
    if (pid_ <= 0 || finished_) {
        return run_;
    }
    const auto end = Clock::now() + deadline;
    // Ends when both streams have ended, or with SIGKILL if one is still open at the deadline.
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
    // A child ended by a signal has no exit code, so exitCode keeps its initial value then, as
    // after a time-out.
    if (!run_.timedOut && WIFEXITED(status))
        run_.exitCode = WEXITSTATUS(status);
    return run_;
}
#endif

// Searches everything collected so far and removes nothing: text that came before the call counts,
// and a second wait for the same text succeeds at once. Tests therefore number or vary what they
// wait for.
bool ToolProcess::WaitForOutput(const std::string& part, std::chrono::milliseconds deadline,
                                bool onStderr) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // A reference, so the loop sees the text that Pump appends.
    const std::string& text = onStderr ? run_.err : run_.out;
    while (text.find(part) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Pump(left)) {
            // Pump may have added the last text in the very call that reports the end, so it is
            // searched once more.
            return text.find(part) != std::string::npos;
        }
    }
    return true;
}

ToolRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   std::chrono::milliseconds deadline, ProcessOptions options) {
    ToolProcess process(path, args, options);
    // The run is returned by value; the process object is destroyed here, after Finish has already
    // reaped the child.
    return process.Finish(deadline);
}

ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                ProcessOptions options) {
    return RunProgram(TAVIKCAN_TOOL_PATH, args, deadline, options);
}

ToolRun RunToolWithInput(const std::vector<std::string>& args, const std::string& input,
                         std::chrono::milliseconds deadline) {
    // The input becomes the whole of stdin, followed by its end. The constructor writes it before
    // the program starts, so it is meant for short texts.
    ToolProcess process(TAVIKCAN_TOOL_PATH, args, {}, input);
    return process.Finish(deadline);
}

}  // namespace tavikcan::tool::test
