// Debian's python3-can joins the bus through its socketcand interface (see
// python_can_client.py), against the standalone tavikcan-sim program.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

#ifndef _WIN32
// Runs a command line through the shell and returns its stdout and stderr as one text. The status
// is what pclose reports, which is 0 only when the command exited with 0; it is -1 with empty
// output when the pipe could not be opened.
std::string RunShell(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    // Called after the loop has read to end of output, so the child cannot be left stuck on a full
    // pipe while pclose waits for it to exit.
    status = ::pclose(pipe);
    return output;
}
#endif

TEST(PythonCan, ThirdPartyClientExchangesFramesWithTheNodes) {
#ifdef _WIN32
    GTEST_SKIP() << "python3-can is a Debian package: this test runs on the Linux host";
#else
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) {
        GTEST_SKIP() << python << " is absent: cannot run the python-can client";
    }
    int status = 0;
    // Python exits with a non-zero status when the import fails, which turns a missing package
    // into a skip instead of a failure.
    RunShell(std::string(python) + " -c 'import can'", status);
    if (status != 0) {
        GTEST_SKIP() << "python3-can is not installed (apt-get install python3-can)";
    }
    const std::string output = RunShell(
        std::string(python) + " " TAVIKCAN_SIM_PYTHON_CLIENT " " TAVIKCAN_SIM_PROGRAM, status);
    EXPECT_EQ(status, 0) << output;
#endif
}

TEST(Program, HelpAndBadArguments) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the program through the POSIX shell";
#else
    int status = 0;
    std::string output = RunShell(TAVIKCAN_SIM_PROGRAM " --help", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("Usage: tavikcan-sim"), std::string::npos) << output;
    // Each entry must end the program with a non-zero status and a message carrying its name;
    // 70000, for example, is above the highest TCP port, 65535.
    for (const char* arguments : {"--port 70000", "--node 0", "--node 5 --node 5", "--frobnicate",
                                  "--node 5:/nonexistent.eds", "--listen 0.0.0.0 --port 0"}) {
        output = RunShell(std::string(TAVIKCAN_SIM_PROGRAM " ") + arguments, status);
        EXPECT_NE(status, 0) << arguments;
        EXPECT_NE(output.find("tavikcan-sim: "), std::string::npos) << arguments << ": " << output;
    }
#endif
}

}  // namespace
