// CLI11 with the project's settings: the parser's refusals in plain words, help on
// every level, options of a parent after a command, and the help's text layout.
#include <gtest/gtest.h>

#include "tavikcan/cli/command_line.h"
#include "tavikcan/cli/errors.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::cli {
namespace {

// A program like the tool: a global option, a flag, a command with a nested one.
struct Program {
    // Parsing leaves its results in these members, so a test that parses several command lines
    // builds a new Program for each; otherwise a value from one case could satisfy the next.
    CLI::App app{"test program", "prog"};
    std::optional<std::string> bridge;
    std::int64_t wait = 0;
    bool json = false;
    std::vector<std::string> probes;
    std::string node;
    std::vector<std::string> sub;
    std::vector<std::string> pair;

    Program() {
        AddText(app, "--bridge", bridge, "IP", "the bridge");
        AddFlag(app, "--json", json, "JSON");
        CLI::App* nodes = app.add_subcommand("nodes", "list nodes");
        AddInteger(*nodes, "--wait", wait, 0, 1000, "MS", "how long");
        AddRepeatable(*nodes, "--probe", probes, "ID", "a node");
        CLI::App* sdo = app.add_subcommand("sdo", "SDO");
        CLI::App* read = sdo->add_subcommand("read", "read");
        // A required argument, so `sdo read` alone is refused with "needs NODE", the name given
        // here.
        read->add_option("NODE", node, "node")->required();
        // The vector could hold more, but the bounds stop at one: "5 1 2" fills NODE with 5 and
        // leaves two words for SUB, which is refused as "at most 1, 2 given".
        read->add_option("SUB", sub, "subindex")->expected(0, 1);
        CLI::App* write = sdo->add_subcommand("write", "write");
        // An exact count and a range share one vector because only the refusals matter here: one
        // word is too few for --pair, five are too many for --at-least.
        write->add_option("--pair", pair, "two words")->expected(2);
        write->add_option("--at-least", pair, "two or more")->expected(2, 4);
        ApplyCommonSettings(app, std::make_shared<HelpFormatter>());
    }
};

// Parses with a Program of its own and returns the text of the UsageError. Any other exception
// type passes through and fails the calling test.
std::string Refusal(const std::vector<std::string>& args) {
    Program program;
    try {
        ParseOrHelp(program.app, args);
    } catch (const UsageError& e) {
        return e.what();
    }
    // Equals none of the expected messages, so a command line that is accepted by mistake shows up
    // in the comparison.
    return "(taken)";
}

TEST(CommandLine, ParentOptionsComeBeforeOrAfterTheCommand) {
    // The three rows say the same thing with the options in different places, with '=' or a blank
    // before the value, and with 5 also written as hexadecimal 0x5; one set of expectations
    // therefore serves them all.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--bridge", "1.2.3.4", "nodes", "--wait", "5", "--json"},
             {"nodes", "--wait=5", "--bridge", "1.2.3.4", "--json"},
             {"--json", "nodes", "--bridge=1.2.3.4", "--wait", "0x5"}}) {
        Program program;
        // False means that no help was served and the caller should go on with the command.
        EXPECT_FALSE(ParseOrHelp(program.app, args));
        EXPECT_EQ(program.bridge, "1.2.3.4");
        EXPECT_EQ(program.wait, 5);
        EXPECT_TRUE(program.json);
        EXPECT_EQ(SelectedName(program.app), "prog nodes");
    }
    Program repeated;
    // Both options are given twice around each other: --probe collects 6 and 42 in the order
    // given, while --wait keeps only the 2.
    ParseOrHelp(repeated.app,
                {"nodes", "--probe", "6", "--wait", "1", "--probe", "42", "--wait", "2"});
    EXPECT_EQ(repeated.probes, (std::vector<std::string>{"6", "42"}));
    EXPECT_EQ(repeated.wait, 2) << "the last of a repeated option wins";
    // A word where an argument is due is the argument, even when it names a command.
    Program word;
    ParseOrHelp(word.app, {"sdo", "read", "nodes"});
    EXPECT_EQ(word.node, "nodes");
}

TEST(CommandLine, RefusalsInPlainWords) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A word with a leading minus depends on its place: "-5" where no value is due is an
    // unexpected argument, but "-1" after --wait is taken as its value and then fails the range 0
    // to 1000.
    const Case cases[] = {
        {{"frob"}, "unknown command 'frob' (one of nodes, sdo)"},
        {{"nodes", "--frob"}, "unknown option '--frob' for `prog nodes`"},
        {{"nodes", "--frob=1"}, "unknown option '--frob' for `prog nodes`"},
        {{"nodes", "stray"}, "unexpected argument 'stray' for `prog nodes`"},
        {{"nodes", "-5"}, "unexpected argument '-5' for `prog nodes`"},
        {{"sdo"}, "`prog sdo` needs one of: read, write"},
        {{"sdo", "copy"}, "unknown command 'copy' for `prog sdo` (one of read, write)"},
        {{"sdo", "read"}, "`prog sdo read` needs NODE"},
        {{"sdo", "read", "5", "1", "2"},
         "too many arguments for SUB of `prog sdo read` (at most 1, 2 given)"},
        {{"sdo", "write", "--pair", "a"},
         "too few values for --pair of `prog sdo write` (at least 2, 1 given)"},
        {{"sdo", "write", "--at-least", "a", "b", "c", "d", "e"},
         "too many values for --at-least of `prog sdo write` (at most 4, 5 given)"},
        {{"nodes", "--json=1"}, "--json takes no value"},
        {{"nodes", "--wait"}, "--wait needs a value (MS)"},
        {{"nodes", "--wait", "2000"}, "--wait: value '2000' is out of range (at most 1000)"},
        {{"nodes", "--wait", "-1"}, "--wait: value '-1' is out of range (at least 0)"},
        {{"nodes", "--wait", "soon"}, "--wait: bad value 'soon' (a number expected)"},
    };
    for (const auto& c : cases) {
        const std::string refusal = Refusal(c.args);
        // A mismatch here does not end the case, so the search for the parser's phrasings below
        // still runs on the same text.
        EXPECT_EQ(refusal, c.message);
        // None of the parser's own phrasings reaches the user.
        for (const char* raw : {"required but received", "is required", "Expected ", "At Most",
                                "At least", "Could not convert", "subcommand"}) {
            // The search is case-sensitive, which lets the project's own "at most 1" and "at least
            // 2" pass while "At Most" and "At least" are caught.
            EXPECT_EQ(refusal.find(raw), std::string::npos) << refusal;
        }
    }
    Program bare;
    // No words at all is accepted for the program, unlike `prog sdo`, which is refused without one
    // of its commands.
    EXPECT_FALSE(ParseOrHelp(bare.app, {})) << "the program's own level may have no command";
}

TEST(CommandLine, HelpIsServedForTheCommandItFollows) {
    // Capturing has to start before the parse, since ParseOrHelp itself prints the help.
    testing::internal::CaptureStdout();
    Program program;
    // NODE is required but not given, and the help is still served: asking for help comes before
    // the check for missing arguments.
    EXPECT_TRUE(ParseOrHelp(program.app, {"--bridge", "x", "sdo", "read", "--help"}));
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("Usage: prog sdo read"), std::string::npos) << help;
    EXPECT_NE(help.find("-h,--help"), std::string::npos) << help;
}

TEST(CommandLine, HelpTextIsWrappedBetweenWords) {
    // "one two" takes 7 of the 9 columns and "three" would not fit after it; "three four" would
    // need 10, so it is split as well.
    EXPECT_EQ(WrapText("one two three four", 9), "one two\nthree\nfour");
    // A line break in the text is kept, while a run of blanks between words becomes one.
    EXPECT_EQ(WrapText("kept\nbreaks  and spaces", 40), "kept\nbreaks and spaces");
    // A word longer than the width is never cut; it gets a line of its own and the next word
    // starts a new one.
    EXPECT_EQ(WrapText("averyveryverylongword x", 5), "averyveryverylongword\nx");
    EXPECT_EQ(WrapText("", 5), "");
}

}  // namespace
}  // namespace tavikcan::cli
