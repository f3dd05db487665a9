// `tavikcan network check`: the shipped example shown without a bus, in text and JSON;
// a refused file gives exit code 2 with its line and key; warnings reach stderr or JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "test_folder.h"
#include "tool_fixture.h"

namespace tavikcan::tool::test {
namespace {

// Needs no simulator: each test writes its network files into a folder of its own and runs the
// tool on them.
class ToolNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp before the folder is made. GoogleTest calls TearDown even then, so
        // RemoveTestFolder gets an empty path in that case.
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        folder = MakeTestFolder("tavikcan_network_");
    }
    void TearDown() override { RemoveTestFolder(folder); }

    // Binary mode keeps "\n" as it is on Windows. The temporary stream is closed at the end of its
    // statement, so the file is complete before its path is returned, in UTF-8 as the messages
    // show it.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name, std::ios::binary) << text;
        return Utf8(folder / name);
    }
    std::filesystem::path folder;
};

// With its drive on Windows: there a command line argument starting with '/' is no path.
const std::string kExample = Utf8(std::filesystem::absolute(TAVIKCAN_EXAMPLE_NETWORK));

TEST_F(ToolNetworkTest, ShowsTheShippedExample) {
    const ToolRun run = RunTool({"network", "check", kExample});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // Parts of the output are looked for, not whole lines, so column widths may change without
    // breaking the test.
    EXPECT_NE(run.out.find("3 slaves"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("master: node id 1, 125 kbit/s"), std::string::npos) << run.out;
    // Each slave: node id, name, DCF, the identity from its DCF, mandatory, heartbeat.
    for (const char* part :
         {"5     io ", "io_device_401.eds", "serial 0x00100005", "yes", "500 ms, watched 1500 ms",
          "7     thermometer", "product 0x00001267", "250 ms, watched 750 ms"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    // The example must not cause a warning either; in text mode those go to stderr.
    EXPECT_EQ(run.err, "");

    const ToolRun json = RunTool({"network", "check", kExample, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    // JSON gives the rate in bit/s, where the text above says 125 kbit/s.
    EXPECT_EQ(document["master"]["bitRate"], 125000);
    // Fatal, because the slaves are indexed next, and indexing a const array past its end is
    // undefined.
    ASSERT_EQ(document["slaves"].size(), 3u);
    EXPECT_EQ(document["slaves"][0]["name"], "io");
    EXPECT_EQ(document["slaves"][0]["identity"]["serial"], 0x00100005);
    EXPECT_EQ(document["slaves"][0]["watchTime"], 1500);
    EXPECT_TRUE(document["slaves"][2]["identity"]["revision"].is_null());
    EXPECT_EQ(document["slaves"][2]["mandatory"], false);
    EXPECT_TRUE(document["warnings"].empty());
}

TEST_F(ToolNetworkTest, RefusedFileGivesItsLineAndKeyAndExitCode2) {
    // The misspelled key is on the fourth line written, hence ":4:" in the message. The DCF path
    // is absolute because the file lies in the test's folder, away from the sample files.
    const std::string file = Write(
        "bad.yml", "io:\n  dcf: " +
                       Utf8(std::filesystem::absolute(TAVIKCAN_SIM_EDS_DIR) / "io_device_401.eds") +
                       "\n  node_id: 5\n  heartbeat_produser: 100\n");
    const ToolRun run = RunTool({"network", "check", file});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(file + ":4: key `io.heartbeat_produser`: unknown key (did you mean "
                                  "`heartbeat_producer`?)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");

    // With --json the error becomes a document on stdout, so a script can parse the output of a
    // refused file too.
    const ToolRun json = RunTool({"network", "check", file, "--json"});
    EXPECT_EQ(json.exitCode, 2);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_NE(document["error"].get<std::string>().find(":4: key `io.heartbeat_produser`"),
              std::string::npos);

    // A file that does not exist counts as refused, with the same exit code.
    EXPECT_EQ(RunTool({"network", "check", Utf8(folder / "none.yml")}).exitCode, 2);
}

TEST_F(ToolNetworkTest, WarningsOnStderrOrInTheDocument) {
    const std::string file = Write("warn.yml", "master:\n  node_id: 1\nspare:\n  dcf: x.eds\n");
    const ToolRun run = RunTool({"network", "check", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + file + ":3: slave `spare` has no node_id"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("0 slaves"), std::string::npos) << run.out;

    const ToolRun json = RunTool({"network", "check", file, "--json"});
    EXPECT_EQ(json.exitCode, 0);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["warnings"].size(), 2u);  // the slave left out, and no slave at all
    // The warnings are in the document, so they are not repeated on stderr.
    EXPECT_EQ(json.err, "");
}

}  // namespace
}  // namespace tavikcan::tool::test
