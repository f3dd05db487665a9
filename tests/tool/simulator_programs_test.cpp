// `tavikcan sim` and `tavikcan-sim` are one vocabulary: the same options with the same
// names, defaults and checks, the same exit codes, the same messages.
#include <gtest/gtest.h>

#include "tavikcan/version.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

// Runs the simulator through its two entry points, a subcommand of the tool and a program of its
// own, and requires the same behaviour from both. Each is described by the name it prints and the
// words that start it, so one helper can launch either with the same options. The tests compare
// start lines, warnings, refusals, help and the reaction to an interrupt. Where a message contains
// the program's name, that name is replaced by a placeholder before the two are compared.
struct Program {
    const char* name;  // as its lines name it
    std::vector<std::string> command;
};

// The first word of the command is the executable and the rest go before the options, so "sim"
// stays in front of them. The command must hold at least one word; with exactly one, the copied
// range is empty.
ToolRun RunSimulator(const Program& program, const std::vector<std::string>& options) {
    std::vector<std::string> args(program.command.begin() + 1, program.command.end());
    args.insert(args.end(), options.begin(), options.end());
    return RunProgram(program.command.front(), args);
}

// The order matters: the refusal and help checks take entry 0 as the tool's subcommand and entry 1
// as the separate program.
const Program kPrograms[] = {
    {"tavikcan sim", {TAVIKCAN_TOOL_PATH, "sim"}},
    {"tavikcan-sim", {TAVIKCAN_SIM_PROGRAM_PATH}},
};

// The message of "<program>: error: <message>", with the program's own name as PROGRAM.
std::string ErrorMessage(const std::string& err) {
    // Cuts at the first marker, which drops the differing prefixes "tavikcan" and "tavikcan-sim".
    // Without a marker the whole stderr text is returned in brackets, so a failed comparison shows
    // what was printed.
    const std::string marker = ": error: ";
    const auto at = err.find(marker);
    if (at == std::string::npos) {
        return "(no error line: " + err + ")";
    }
    std::string message = err.substr(at + marker.size());
    for (const char* name : {"tavikcan sim", "tavikcan-sim"}) {
        // Each search starts again at the front. This ends because the replacement contains
        // neither name. For example, "for `tavikcan sim`" becomes "for `PROGRAM`".
        for (auto found = message.find(name); found != std::string::npos;
             found = message.find(name)) {
            message.replace(found, std::string(name).size(), "PROGRAM");
        }
    }
    return message;
}

// The "Simulator options" part of a help text.
std::string SimulatorOptionsHelp(const std::string& help) {
    const auto start = help.find("Simulator options:");
    if (start == std::string::npos) {
        return "(none)";
    }
    // The section ends at the first blank line. If there is none, find returns npos and the huge
    // count makes substr take everything up to the end.
    return help.substr(start, help.find("\n\n", start) - start);
}

TEST(ToolStandalone, SimAndTheSimulatorProgramTakeTheSameOptionsAndSayTheSame) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    // One port number serves every run and is also built into the expected start lines, so the
    // text must repeat exactly what was passed.
    const std::string beacons = std::to_string(UnusedPort(kDatagram));
    struct Started {
        std::vector<std::string> options;
        std::string line;  // what the start line says after "<program> listening on "
        std::string warning = "";
    };
    // The first case adds no options of its own and so pins the defaults for bus, nodes and beacon
    // interval. Others check conversions, such as 0x0A shown as 10 and 125k as 125000, and that
    // --beacon-interval and --beacon-ms both set the interval. The last has an empty line, which
    // is found in any output, so it tests just that its options are accepted without a warning.
    const Started started[] = {
        {{},
         ", bus can0, nodes 5 6 7, beacons to 127.255.255.255:" + beacons +
             " every 2000 ms, for 1 s"},
        {{"--bus", "can1", "--node", "9", "--node", "0x0A"}, ", bus can1, nodes 9 10,"},
        {{"--bitrate", "125k"}, ", bus can0 at 125000 bit/s, nodes 5 6 7,"},
        {{"--beacon-interval", "0"},
         ", nodes 5 6 7, no beacons",
         ": warning: --beacon-target and --discovery-port have no effect without beacons "
         "(--beacon-interval 0)\n"},
        {{"--beacon-ms", "500", "--beacon-target", "127.0.0.1"},
         ", beacons to 127.0.0.1:" + beacons + " every 500 ms"},
        {{"--listen", "127.0.0.2", "--open-timeout", "0", "--no-error-frames", "--name", "b1",
          "--mac", "02-00-00-00-00-01"},
         ""},
    };
    for (const auto& program : kPrograms) {
        SCOPED_TRACE(program.name);
        for (const auto& c : started) {
            // The common options come first and the case's own follow. The common --discovery-port
            // is what sets off the warning in the case that turns beacons off.
            std::vector<std::string> options = {"--port", "0",          "--discovery-port",
                                                beacons,  "--duration", "1"};
            options.insert(options.end(), c.options.begin(), c.options.end());
            auto run = RunSimulator(program, options);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            // The last digit of the address is left open because one case listens on 127.0.0.2.
            EXPECT_TRUE(Contains(run.out, std::string(program.name) + " listening on 127.0.0."))
                << run.out;
            EXPECT_TRUE(Contains(run.out, c.line)) << c.line << "\n" << run.out;
            EXPECT_TRUE(Contains(run.out, std::string(program.name) + " stopped (duration over)"))
                << run.out;
            if (c.warning.empty()) {
                EXPECT_TRUE(run.err.empty()) << run.err;
            } else {
                const std::string name = program.name;
                // Warnings start with the executable's name alone. "tavikcan sim" is cut at the
                // space to "tavikcan"; "tavikcan-sim" has no space, so find returns npos and the
                // full name stays. Equality also rules out any further output on stderr.
                EXPECT_EQ(run.err, name.substr(0, name.find(' ')) + c.warning);
            }
        }
        auto logged = RunSimulator(
            program, {"--port", "0", "--discovery-port", beacons, "--duration", "1", "--log"});
        EXPECT_EQ(logged.exitCode, 0) << logged.err;
        EXPECT_TRUE(Contains(logged.err, " bridge listening on 127.0.0.1:")) << logged.err;
    }

    struct Refused {
        std::vector<std::string> options;
        const char* message;
    };
    // The last case passes port 0 and a duration of one second, so a simulator that started in
    // spite of the bad path would still end by itself.
    const Refused refused[] = {
        {{"--port", "70000"}, "--port: value '70000' is out of range (at most 65535)"},
        {{"--node", "0"}, "node id '0' is out of range (at least 1)"},
        {{"--node", "5", "--node", "5"}, "--node: node 5 is given twice"},
        {{"--frobnicate"}, "unknown option '--frobnicate' for `PROGRAM`"},
        {{"--listen", "0.0.0.0"}, "'0.0.0.0' is no loopback address"},
        {{"--mac", "zz"}, "bad MAC address 'zz'"},
        {{"--duration", "x"}, "--duration: bad value 'x' (a number expected)"},
        {{"--log=1"}, "--log takes no value"},
        {{"--bitrate", "5k"}, "bad bit rate '5k' (10k to 1M bit/s"},
        {{"--node", "5:/nonexistent.eds", "--port", "0", "--duration", "1"},
         "cannot set up the simulator: "},
    };
    // Checking one message against the expected part is enough, because the two normalised
    // messages must then be equal in full.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.options[0]);
        auto tool = RunSimulator(kPrograms[0], c.options);
        auto program = RunSimulator(kPrograms[1], c.options);
        EXPECT_EQ(tool.exitCode, 2) << tool.err;
        EXPECT_EQ(program.exitCode, 2) << program.err;
        EXPECT_TRUE(Contains(tool.err, "tavikcan: error: ")) << tool.err;
        EXPECT_TRUE(Contains(program.err, "tavikcan-sim: error: ")) << program.err;
        EXPECT_TRUE(Contains(ErrorMessage(tool.err), c.message)) << tool.err;
        EXPECT_EQ(ErrorMessage(tool.err), ErrorMessage(program.err));
    }

    const auto toolHelp = RunSimulator(kPrograms[0], {"--help"});
    const auto programHelp = RunSimulator(kPrograms[1], {"--help"});
    EXPECT_EQ(toolHelp.exitCode, 0);
    EXPECT_EQ(programHelp.exitCode, 0);
    // Without this check, two help texts that both lack the section would each give "(none)" and
    // compare as equal.
    EXPECT_NE(SimulatorOptionsHelp(toolHelp.out), "(none)") << toolHelp.out;
    EXPECT_EQ(SimulatorOptionsHelp(toolHelp.out), SimulatorOptionsHelp(programHelp.out));

    auto version = RunProgram(TAVIKCAN_SIM_PROGRAM_PATH, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("tavikcan-sim ") + TAVIKCAN_VERSION_STRING + "\n");
}

// Given before `sim`, the options it shares with the clients reach the simulator too.
TEST(ToolStandalone, SharedOptionsBeforeSimReachTheSimulator) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    const std::string beacons = std::to_string(UnusedPort(kDatagram));
    // A definite port is needed here. With port 0 the start line would show some free port, and
    // the test could not tell whether the value given before the command had arrived.
    const std::string port = std::to_string(UnusedPort(kStream));
    auto run = RunTool(
        {"--port", port, "--bus", "can7", "--discovery-port", beacons, "sim", "--duration", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "listening on 127.0.0.1:" + port +
                                      ", bus can7, nodes 5 6 7, "
                                      "beacons to 127.255.255.255:" +
                                      beacons))
        << run.out;
}

// Ctrl-C ends both programs normally, with the same exit code and stop line on every
// platform (on Windows the runner sends a console control event).
TEST(ToolStandalone, InterruptedSimulatorProgramsStopCleanly) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        std::vector<std::string> args(program.command.begin() + 1, program.command.end());
        // No duration is given, so a run that ends normally does so because of the interrupt, and
        // the stop line has to say SIGINT rather than that the duration is over.
        args.insert(args.end(), {"--port", "0", "--beacon-ms", "0"});
        ToolProcess process(program.command.front(), args);
        // The start line must be seen before the interrupt is sent; otherwise the signal could
        // reach a program that is not yet prepared to handle it. ASSERT ends the whole test here,
        // so the second program is not tried if the first does not start.
        ASSERT_TRUE(process.WaitForOutput(std::string(program.name) + " listening on ",
                                          std::chrono::seconds(20)))
            << process.Out() << process.Err();
        process.Interrupt();
        const ToolRun run = process.Finish();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, std::string(program.name) + " stopped (SIGINT)\n"))
            << run.out;
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace tavikcan::tool::test
