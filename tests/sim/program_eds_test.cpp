// The tavikcan-sim program shows what the EDS reader skipped on stderr, with --log or not.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace {

#ifndef _WIN32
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
    status = ::pclose(pipe);
    return output;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
#endif

TEST(EdsNode, ProgramShowsEdsWarningsOnStderr) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the program through the POSIX shell";
#else
    // The node is read before the bridge starts, so its warnings come first; the program
    // then runs for a second and ends.
    const std::string eds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/test_device.eds";
    std::size_t line = 0;  // of its object of no basic type
    {
        std::ifstream file(eds);
        std::string text;
        for (std::size_t number = 1; std::getline(file, text); ++number) {
            line = text == "[2002]" ? number : line;
        }
    }
    const std::string warning = "warning: EDS '" + eds + "': line " + std::to_string(line) +
                                ": [2002]: DataType 0x0042 is no basic data type; skipped\n";
    for (const char* log : {"", " --log"}) {
        int status = 0;
        const std::string output =
            RunShell(std::string(TAVIKCAN_SIM_PROGRAM) +
                         " --port 0 --beacon-interval 0 --node 7:" + eds + " --duration 1" + log,
                     status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(Count(output, warning), 1u) << log << ":\n" << output;
    }
#endif
}

}  // namespace
