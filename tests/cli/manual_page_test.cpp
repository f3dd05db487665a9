// The manual page from the CLI11 definitions: every command and option with the texts
// of the help, roff's special characters kept as text, and the help's layouts (tables,
// examples, exit codes) as man(7) writes them.
#include <gtest/gtest.h>

#include <sstream>

#include "tavikcan/cli/command_line.h"
#include "tavikcan/cli/manual_page.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::cli {
namespace {

struct Program {
    // The page splits this text: the first sentence, without its full stop, goes on the NAME line,
    // and the rest goes to the description with the backquoted command in bold.
    CLI::App app{"The test program: it shows the page. Start with `prog get`.", "prog"};
    std::optional<std::string> bridge, type;
    bool hidden = false;
    std::string node;

    Program() {
        // The usage and description of `get` are stored in this formatter under the command's
        // pointer, so the same object must be the one handed to ApplyCommonSettings at the end.
        auto help = std::make_shared<HelpFormatter>();
        // A named group becomes a subsection of its own on the page, headed "Common options".
        AddText(app, "--bridge", bridge, "HOST", "the bridge's address")->group("Common options");
        CLI::App* get = app.add_subcommand("get", "get a value");
        help->SetUsage(get, "NODE [--type TYPE]");
        // Each part tests one conversion: a leading dot or quote, a backslash and hyphens in
        // running text, then examples both indented and flush left. Both kinds of example must
        // come out as the same unfilled block.
        help->SetDescription(get,
                             "Get a value.\n\n"
                             ".dots and \\backslashes stay text; '-' starts an option: --type\n"
                             "'quoted at the start\n\n"
                             "Examples:\n"
                             "  prog get 5 --type u8\n"
                             "  prog get 6\n\n"
                             "Example:\n"
                             "prog get 7\n"
                             "prog get 8");
        get->add_option("NODE", node, "node id, 1..127")->required();
        AddText(*get, "--type", type, "TYPE", "value type");
        // An empty group name is how CLI11 hides an option, and the page has to leave it out too.
        AddFlag(*get, "--old", hidden, "the older spelling")->group("");
        // A term that fills its column has one blank before its words.
        get->footer(
            "Types:\n  u8             unsigned, 8 bits\n  a-long-name-xx unsigned, 16\n"
            "                 bits");
        CLI::App* put = app.add_subcommand("put", "put a value");
        // A nested command, to show that the page goes down past the first level and heads the
        // section with the full path, "prog put one".
        put->add_subcommand("one", "put one value");
        // The codes are right-aligned, so 130 starts in the first column and must still be read as
        // a table row. The last line has no such columns and ends the table as an ordinary
        // paragraph.
        app.footer(
            "Numbers are decimal.\n\nExit codes:\n  0  success\n130  interrupted\n"
            "Ctrl-C ends it.");
        ApplyCommonSettings(app, help);
    }
};

// A plain substring search: the line breaks inside an expected text also pin which lines follow
// each other.
bool Has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

TEST(ManualPage, HasEveryCommandAndOptionWithTheHelpsTexts) {
    Program program;
    ManualPageInfo info;
    // Fixed values keep the .TH line the same on every run.
    info.date = "2027-01-03";
    info.source = "Test 1.0";
    info.seeAlso = {"other(1)", "third(5)"};
    const std::string page = ManualPage(program.app, info);
    // Each piece is looked for on its own, so the order of the sections is not checked here.
    for (const char* expected : {
             ".TH PROG 1 \"2027-01-03\" \"Test 1.0\" \"User Commands\"\n",
             ".SH NAME\nprog \\- The test program: it shows the page\n",
             ".SH SYNOPSIS\n\\fBprog\\fR [OPTIONS] [COMMAND]\n",
             "Start with \\fBprog get\\fR.\n",
             ".SS \"Common options\"\n.TP\n\\fB\\-\\-bridge\\fR \\fIHOST\\fR\nthe bridge's "
             "address\n",
             ".SS \"prog get\"\n\\fBprog get\\fR NODE [\\-\\-type TYPE]\n.PP\nGet a value.\n",
             ".TP\n\\fINODE\\fR\nnode id, 1..127\n",
             ".TP\n\\fB\\-\\-type\\fR \\fITYPE\\fR\nvalue type\n",
             // The help's indented examples as they are; its tables as tagged paragraphs.
             "Examples:\n.RS 4\n.nf\nprog get 5 \\-\\-type u8\nprog get 6\n.fi\n.RE\n",
             "Example:\n.RS 4\n.nf\nprog get 7\nprog get 8\n.fi\n.RE\n",
             ".TP\n\\fBu8\\fR\nunsigned, 8 bits\n",
             ".TP\n\\fBa-long-name-xx\\fR\nunsigned, 16\nbits\n",
             ".SS \"prog put\"\n",
             ".SS \"prog put one\"\n",
             ".SH NOTES\nNumbers are decimal.\n",
             ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR\nsuccess\n.TP\n\\fB130\\fR\ninterrupted\n.PP\n"
             "Ctrl-C ends it.\n",
             ".SH \"SEE ALSO\"\n.BR other (1),\n.BR third (5)\n",
         }) {
        EXPECT_TRUE(Has(page, expected)) << "no\n" << expected << "\nin\n" << page;
    }
    // Searches the whole page for these three letters, so a word such as "hold" added to the texts
    // above would fail it too.
    EXPECT_FALSE(Has(page, "old")) << "a hidden option is shown";
}

TEST(ManualPage, KeepsRoffsSpecialCharactersAsText) {
    Program program;
    // An empty info is enough, as only the body text is examined.
    const std::string page = ManualPage(program.app, {});
    // A line that starts with '.' or '\'' would be a request; a backslash an escape.
    EXPECT_TRUE(Has(page,
                    "\n\\&.dots and \\ebackslashes stay text; '\\-' starts an option: "
                    "\\-\\-type\n\\&'quoted at the start\n"))
        << page;
    std::istringstream lines(page);
    // The newline that ends the page does not yield an extra empty line here, because getline
    // stops at the end of the text.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty()) << "an empty line is a blank line in roff";
        // The limit counts the characters of the roff source, escapes included, not the width of
        // the rendered text.
        EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
}  // namespace tavikcan::cli
