// Completion from the CLI11 definitions: commands, options of a command and of the
// commands around it, the fixed values of options and arguments, "--name=value", and
// file names where a value takes any text.
#include <gtest/gtest.h>

#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/command_line.h"
#include "tavikcan/cli/completion.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::cli {
namespace {

// A program like the tool: a global option with a fixed set and a flag, a command with
// arguments (one with a fixed set), options and a hidden option, a command with nested
// commands.
struct Program {
    CLI::App app{"test program", "prog"};
    std::optional<std::string> mode, type, old, path;
    bool flag = false;
    std::string node, action;

    Program() {
        SetChoices(AddText(app, "--mode", mode, "MODE", "the mode"), {"fast", "safe"});
        AddFlag(app, "--flag", flag, "a flag");
        CLI::App* get = app.add_subcommand("get", "get a value");
        get->add_option("NODE", node, "node id")->required();
        SetChoices(get->add_option("ACTION", action, "what to do")->required(),
                   {"start", "stop", "state"});
        SetChoices(AddText(*get, "--type", type, "TYPE", "value type"), {"u8", "u16", "i8"});
        AddText(*get, "--file", path, "PATH", "a file");
        AddText(*get, "--old-name", old, "X", "the older spelling")->group("");
        CLI::App* put = app.add_subcommand("put", "put a value");
        put->add_subcommand("one", "one value");
        put->add_subcommand("other", "another");
        ApplyCommonSettings(app, std::make_shared<HelpFormatter>());
    }
};

struct Case {
    std::vector<std::string> words;  // after the program's name; the last one is completed
    std::vector<std::string> expected;
    bool files = false;
};

TEST(Completion, OffersWhatTheDefinitionsAllowAtTheCursor) {
    const std::vector<Case> cases{
        // Commands, and nested commands of a command.
        {{""}, {"get", "put"}},
        {{"p"}, {"put"}},
        {{"put", "o"}, {"one", "other"}},
        // A command's options, then those of the program around it; hidden ones never.
        {{"get", "--"}, {"--type", "--file", "--help", "--mode", "--flag"}},
        {{"get", "--o"}, {}},
        {{"-"}, {"--mode", "--flag", "--help", "-h"}},
        // The fixed values of an option, given apart or after '='.
        {{"get", "--type", ""}, {"u8", "u16", "i8"}},
        {{"get", "--type", "u"}, {"u8", "u16"}},
        {{"get", "--type=u1"}, {"--type=u16"}},
        {{"--mode", ""}, {"fast", "safe"}},
        // An option's value is no command; a flag takes none.
        {{"--mode", "safe", ""}, {"get", "put"}},
        {{"--flag", "g"}, {"get"}},
        // Arguments in order: any text (a file name) for NODE, then ACTION's values,
        // with option values between them skipped.
        {{"get", ""}, {}, true},
        {{"get", "5", "st"}, {"start", "stop", "state"}},
        {{"get", "--type", "u8", "5", "--flag", "sta"}, {"start", "state"}},
        {{"get", "5", "start", ""}, {}},
        // After "--" every word is an argument, even one that starts with '-'.
        {{"get", "--", "-5", "s"}, {"start", "stop", "state"}},
        // A value that takes any text.
        {{"get", "--file", ""}, {}, true},
        {{"get", "--file=x"}, {}, true},
        // Unknown words complete nothing.
        {{"--bogus=", ""}, {"get", "put"}},
        {{"get", "--bogus="}, {}},
    };
    for (const Case& c : cases) {
        Program program;
        const Completion completion = Complete(program.app, c.words);
        std::string line;
        for (const std::string& word : c.words) {
            line += "'" + word + "' ";
        }
        EXPECT_EQ(completion.words, c.expected) << line;
        EXPECT_EQ(completion.files, c.files) << line;
    }
}

TEST(Completion, ChoicesLeaveTheHelpAndTheCheckAlone) {
    Program program;
    const CLI::Option* type = program.app.get_subcommand("get")->get_option("--type");
    EXPECT_EQ(ChoicesOf(*type), (std::vector<std::string>{"u8", "u16", "i8"}));
    EXPECT_EQ(type->get_type_name(), "TYPE");
    EXPECT_TRUE(ChoicesOf(*program.app.get_subcommand("get")->get_option("--file")).empty());
    // The set tells the shell what to offer; what the option accepts is its own check's.
    EXPECT_FALSE(ParseOrHelp(program.app, {"get", "5", "stop", "--type", "f64"}));
    EXPECT_EQ(program.type, "f64");
}

}  // namespace
}  // namespace tavikcan::cli
