// The tool's command line: help on every level, usage errors and their messages, the
// common options before or after the command, what a command refuses or ignores,
// --version and --trace.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tavikcan/open_driver/results.h"
#include "tavikcan/version.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

// Each test starts the tool with a list of arguments and judges it from outside, by its exit code
// and by fragments of its two output streams. Usage mistakes stand in one table and must end with
// exit code 2, while options that merely have no effect give a warning and exit code 0. Tests that
// talk to a device take the port from the fixture's running simulator. The version test stands
// outside that fixture, so it asks for itself whether programs can be started. Most checks look
// for fragments, so text around them may change without breaking a test.
TEST_F(ToolTest, HelpOnEveryLevelAndUsageErrors) {
    auto top = RunTool({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    // The fragments are compared letter by letter. The two spaces after the 6 belong to the layout
    // of the exit code list, so realigning that list means changing this line too.
    for (const char* part :
         {"demo", "scan", "nodes", "sdo", "nmt", "monitor", "sim", "info", "Exit codes", "--json",
          "--version", "before or after the command", "6  the node refused the SDO transfer"}) {
        EXPECT_TRUE(Contains(top.out, part)) << part;
    }
    // The vector type is spelled out because a range-for cannot deduce one from nested braces.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"demo"},
                                               {"scan"},
                                               {"nodes"},
                                               {"sdo"},
                                               {"sdo", "read"},
                                               {"sdo", "write"},
                                               {"nmt"},
                                               {"monitor"},
                                               {"sim"},
                                               {"info"}}) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        auto help = RunTool(args);
        // The usage line must show the full command path: for {"sdo", "read"} the loop builds
        // "tavikcan sdo read".
        std::string name = "tavikcan";
        for (const auto& word : command)
            name += " " + word;
        EXPECT_EQ(help.exitCode, 0) << name;
        EXPECT_TRUE(Contains(help.out, "Usage: " + name)) << help.out;
        EXPECT_TRUE(Contains(help.out, "-h,--help")) << help.out;
    }
    // The word help in front of a command has to lead to the same usage line as --help behind it.
    EXPECT_TRUE(Contains(RunTool({"help", "nmt"}).out, "Usage: tavikcan nmt"));
    EXPECT_TRUE(Contains(RunTool({"monitor", "--help"}).out, "JSON Lines"));
    // A command's help lists the common options it takes; sim has its own.
    EXPECT_TRUE(Contains(RunTool({"info", "--help"}).out, "--bridge HOST"));
    EXPECT_FALSE(Contains(RunTool({"sim", "--help"}).out, "--bridge"));

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Range rows lie just beyond a limit: i8 takes -128 to 127, so -129 and 128 are tried. Index
    // and subindex are read as hexadecimal without a prefix: 10000 means 0x10000, one above
    // 0xFFFF, and 100 means 0x100, one above 0xFF. Values such as -1 and -129 must reach the range
    // check instead of being taken for options. 1e39 is above the f32 maximum of about 3.4e38,
    // 1e-60 is below what f32 can hold apart from 0, and 1e999 is too large even for f64.
    const Case cases[] = {
        {{}, ""},
        {{"frobnicate"}, "unknown command 'frobnicate' (one of demo, scan,"},
        {{"scan", "--bogus"}, "unknown option '--bogus' for `tavikcan scan`"},
        {{"sdo", "read", "5", "1000", "--timeout"}, "--timeout needs a value (MS)"},
        {{"sdo"}, "`tavikcan sdo` needs one of: read, write"},
        {{"sdo", "copy", "5", "1000"}, "unknown command 'copy' for `tavikcan sdo`"},
        {{"sdo", "read"}, "`tavikcan sdo read` needs NODE"},
        {{"sdo", "read", "200", "1000"}, "node id '200' is out of range (at most 127)"},
        {{"sdo", "read", "0", "1000"}, "node id '0' is out of range (at least 1)"},
        {{"sdo", "read", "5", "zz"}, "bad index 'zz'"},
        {{"sdo", "read", "5", "10000"}, "index '10000' is out of range (at most 0xFFFF)"},
        {{"sdo", "read", "5", "1018:100"}, "subindex '100' is out of range (at most 0xFF)"},
        {{"sdo", "read", "5"}, "`tavikcan sdo read` needs INDEX"},
        {{"sdo", "read", "5", "1000", "1", "2"},
         "too many arguments for SUB of `tavikcan sdo read` (at most 1, 2 given)"},
        {{"pdo", "map", "5"}, "`tavikcan pdo map` needs PDO"},
        {{"sdo", "write", "5", "6200:01"}, "VALUE is required"},
        {{"sdo", "write", "5", "6200:01", "1"}, "needs a type"},
        {{"sdo", "write", "5", "6200:01", "300", "--type", "u8"},
         "u8 value '300' is out of range (at most 255)"},
        {{"sdo", "write", "5", "6200:01", "-129", "--type", "i8"},
         "i8 value '-129' is out of range (at least -128)"},
        {{"sdo", "write", "5", "6200:01", "128", "--type", "i8"},
         "i8 value '128' is out of range (at most 127)"},
        {{"sdo", "write", "5", "6200:01", "-1", "--type", "u8"},
         "u8 value '-1' is out of range (at least 0)"},
        {{"sdo", "write", "5", "6200:01", "1e39", "--type", "f32"},
         "f32 value '1e39' is out of range (-3.40282347e+38 to 3.40282347e+38)"},
        {{"sdo", "write", "5", "6200:01", "1e-60", "--type", "f32"},
         "f32 value '1e-60' is too close to 0"},
        {{"sdo", "write", "5", "6200:01", "1e999", "--type", "f64"},
         "f64 value '1e999' is out of range"},
        {{"sdo", "read", "5", "1000", "--type", "u9"}, "unknown type 'u9'"},
        {{"nmt", "5", "jump"}, "unknown NMT command 'jump'"},
        {{"monitor", "--time", "x"},
         "--time: unknown time stamp mode 'x' (absolute, delta or zero)"},
        {{"monitor", "--log"}, "--log needs a value (FILE)"},
        {{"nmt", "all", "state"}, "state needs one node id"},
        {{"sdo", "read", "5", "1000", "--bridge", "999.1.1.1"}, "bad bridge address"},
        {{"sdo", "read", "5", "1000", "--port", "70000"},
         "--port: value '70000' is out of range (at most 65535)"},
        {{"sdo", "read", "5", "1000", "--port", "0"},
         "--port 0 (a free port) is for `tavikcan sim`"},
        {{"scan", "--json=yes"}, "--json takes no value"},
        {{"demo", "--json"}, "`tavikcan demo` has no JSON output (--json)"},
        {{"sim", "--json"}, "`tavikcan sim` has no JSON output (--json)"},
        {{"--driver", "x.so", "sim"}, "`tavikcan sim` does not take --driver"},
        {{"demo", "--bridge", "127.0.0.1"}, "`tavikcan demo` does not take --bridge"},
        {{"--json"}, "no command given"},
    };
    for (const auto& c : cases) {
        auto run = RunTool(c.args);
        // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it; the
        // expected message names the row in the failure text.
        EXPECT_EQ(run.exitCode, 2) << c.message << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.message)) << c.message << "\n" << run.err;
        // The row without arguments need not show the error prefix. The row with --json alone has
        // an argument, so it must show the prefix together with "no command given".
        if (!c.args.empty()) {
            EXPECT_TRUE(Contains(run.err, "tavikcan: error: ")) << run.err;
        }
    }
}

// The README's first steps against the project's own simulator, with its defaults: no
// --bus anywhere, and the common options before the command, after it, or both.
TEST_F(ToolTest, CommonOptionsWorkBeforeOrAfterTheCommand) {
    // The simulator's bus name and the tool's default come from two separate definitions. If they
    // drifted apart, the lines below, which give no --bus, would ask for a bus the simulator does
    // not serve.
    EXPECT_EQ(sim::SimulatorOptions{}.bus_name, TAVIKCAN_DEFAULT_BRIDGE_BUS);
    const std::string port = std::to_string(simulator->Port());
    // The expected name is read from the simulated node, so the test does not depend on a
    // particular device name.
    const std::string name = simulator->GetNode(5).ReadString(0x1008, 0);
    // The fourth line is the hardest: options stand before the command, between its two words and
    // between NODE and INDEX, one of them in the form --port=N. The words left over must still be
    // read in order as sdo, read, 5, 1008.
    const std::vector<std::vector<std::string>> lines = {
        {"--bridge", "127.0.0.1", "--port", port, "sdo", "read", "5", "1008"},
        {"sdo", "read", "5", "1008", "--bridge", "127.0.0.1", "--port", port},
        {"--bridge", "127.0.0.1", "sdo", "read", "--port", port, "5", "1008"},
        {"--timeout", "500", "sdo", "--bridge", "127.0.0.1", "read", "5", "--port=" + port, "1008"},
    };
    for (const auto& args : lines) {
        auto run = RunTool(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "node 5 0x1008:00 = \"" + name + "\"")) << run.out;
    }
    auto nodes = RunTool({"nodes", "--bridge", "127.0.0.1", "--port", port, "--wait", "600"});
    EXPECT_EQ(nodes.exitCode, 0) << nodes.err;
    EXPECT_TRUE(Contains(nodes.out, "node 5: ")) << nodes.out;
}

TEST_F(ToolTest, OptionsWithoutEffectGetAWarning) {
    // One useless option stands before the command and one after it, and both must be noticed. The
    // scan still runs and ends with 0, unlike `sim` with --driver, which the usage table expects
    // to end with 2.
    auto run = RunTool({"--bus", "can1", "scan", "--discovery-port", std::to_string(beaconPort),
                        "--window", "600", "--timeout", "100"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The line break at the end of the fragment makes sure that the warning stops after the
    // command name.
    EXPECT_TRUE(Contains(run.err, "tavikcan: warning: --bus has no effect on `tavikcan scan`\n"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, "tavikcan: warning: --timeout has no effect on `tavikcan scan`"))
        << run.err;
}

// This is a plain TEST because showing versions needs no simulator.
TEST(ToolStandalone, VersionShowsToolLibraryAndDriver) {
    if (!CanRunTool())
        GTEST_SKIP() << "the tool runner cannot start programs here";
    auto run = RunTool({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The line break closes the version number: without it, an expected 1.2 would also be found in
    // 1.20.
    EXPECT_TRUE(Contains(run.out, std::string("tavikcan ") + TAVIKCAN_VERSION_STRING + "\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, std::string("library ") + TAVIKCAN_VERSION_STRING + "\n"))
        << run.out;
#ifdef _WIN32
    // Four backslashes in the source are one in the path. The leading line break ties the match to
    // the start of a line.
    const std::regex driverLine("\ndriver \\S*\\\\TavikCANOpen\\.dll \\S+\n");
    const std::string library = "DLL";
#else
    // The slash after "driver " demands an absolute path, so the line tells which file was really
    // loaded.
    const std::regex driverLine("\ndriver /\\S*libTavikCANOpen\\.so \\S+\n");
    const std::string library = "library";
#endif
    EXPECT_TRUE(std::regex_search(run.out, driverLine)) << run.out;

    // A driver that cannot be loaded is reported inside the version output and is no failure, so
    // the tool's own version can still be read. The system's reason after the last colon differs
    // between platforms and is left open.
    auto missing = RunTool({"--version", "--driver", "/nonexistent/libNoSuchDriver.so"});
    EXPECT_EQ(missing.exitCode, 0) << missing.err;
    EXPECT_TRUE(Contains(missing.out, std::string("tavikcan ") + TAVIKCAN_VERSION_STRING))
        << missing.out;
    EXPECT_TRUE(Contains(missing.out, "driver: not loadable (cannot load the driver " + library +
                                          " '/nonexistent/libNoSuchDriver.so': "))
        << missing.out;
}

// --trace lines are the library's own default lines: ISO time, level, logger, thread,
// message, one event per line.
TEST_F(ToolTest, TraceLinesHaveTheLibrarysFormat) {
    auto run = Run({"sdo", "read", "5", "1000", "--trace"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex line(
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z TRACE TavikCANopen \\[[^\\]]*\\] .+");
    std::istringstream lines(run.err);
    std::string text;
    // Counts the matching lines, because the loop alone would also pass on an empty error stream.
    int traced = 0;
    while (std::getline(lines, text)) {
        // regex_match compares the whole line, so any other text on the error stream fails the
        // test as well.
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        traced += std::regex_match(text, line) ? 1 : 0;
    }
    EXPECT_GT(traced, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "Loaded ")) << run.err;
}

}  // namespace
}  // namespace tavikcan::tool::test
