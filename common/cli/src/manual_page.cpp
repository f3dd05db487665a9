#include "tavikcan/cli/manual_page.h"

#include <cctype>
#include <optional>
#include <regex>
#include <sstream>

#include "tavikcan/cli/command_line.h"

namespace tavikcan::cli {

namespace {

// `text` as words in roff: backslashes shown as such, a '-' that begins a word as the
// minus sign that options are typed with (so that a copied `--port` works), `quoted` in
// bold. Not for the start of a line (Line).
std::string Escape(const std::string& text) {
    std::string out;
    bool bold = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char before = i == 0 ? ' ' : text[i - 1];
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' &&
                   (before == ' ' || before == '(' || before == '[' || before == '|' ||
                    before == '-' || before == '"' || before == '`' || before == '\'')) {
            out += "\\-";
        } else if (c == '`') {
            out += bold ? "\\fR" : "\\fB";
            bold = !bold;
        } else {
            out += c;
        }
    }
    if (bold) {
        out += "\\fR";
    }
    return out;
}

// One input line of roff: a line that starts with '.' or '\'' would be read as a request.
std::string Line(const std::string& escaped) {
    if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) {
        return "\\&" + escaped + "\n";
    }
    return escaped + "\n";
}

// Text of fill mode as input lines of at most 78 bytes where its words allow: roff joins
// them again, and a reader of the source sees lines that fit.
std::string Filled(const std::string& escaped) {
    constexpr std::size_t kWidth = 78;
    std::string out;
    std::size_t start = 0;
    while (escaped.size() - start > kWidth) {
        std::size_t space = escaped.rfind(' ', start + kWidth);
        if (space == std::string::npos || space <= start) {
            space = escaped.find(' ', start + kWidth);
            if (space == std::string::npos) {
                break;
            }
        }
        out += Line(escaped.substr(start, space - start));
        start = space + 1;
    }
    return out + Line(escaped.substr(start));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t Indent(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// Paragraphs: the text between empty lines.
std::vector<std::vector<std::string>> Paragraphs(const std::string& text) {
    std::vector<std::vector<std::string>> paragraphs(1);
    for (const std::string& line : SplitLines(text)) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            if (!paragraphs.back().empty()) {
                paragraphs.emplace_back();
            }
        } else {
            paragraphs.back().push_back(line);
        }
    }
    if (paragraphs.back().empty()) {
        paragraphs.pop_back();
    }
    return paragraphs;
}

// Writes the help texts' layout in roff: flowing lines, tables of a term and its words
// ("  0  success", "  silent=N       node N ...", a term alone on its line with the words
// indented below it), and lines indented otherwise (examples), kept as they are.
class TextWriter {
  public:
    explicit TextWriter(std::string& out) : out_(out) {}

    void Paragraph(const std::vector<std::string>& lines) {
        if (written_) {
            out_ += ".PP\n";
        }
        written_ = true;
        state_ = State::kText;
        lineByLine_ = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            WriteLine(lines[i], i + 1 < lines.size() ? &lines[i + 1] : nullptr);
        }
        EndLiteral();
    }

    void Text(const std::string& text) {
        for (const auto& paragraph : Paragraphs(text)) {
            Paragraph(paragraph);
        }
    }

    // A tagged paragraph of its own: an option or an argument.
    void Entry(const std::string& term, const std::string& description) {
        EndLiteral();
        out_ += ".TP\n" + Line(term) + Filled(Escape(description));
        written_ = true;
        state_ = State::kEntry;
    }

  private:
    enum class State { kText, kEntry, kLiteral };

    void WriteLine(const std::string& line, const std::string* next) {
        static const std::regex entry("^( *)(\\S(?:\\S| \\S)*) {2,}(\\S.*)$");
        const std::size_t indent = Indent(line);
        const bool inEntry = state_ == State::kEntry;
        std::smatch match;
        if (inEntry && indent > entryIndent_ && !std::regex_match(line, match, entry)) {
            out_ += Filled(Escape(line.substr(indent)));  // the entry's words go on
            return;
        }
        if (std::regex_match(line, match, entry) && (indent > 0 || inEntry)) {
            EndLiteral();
            out_ += ".TP\n" + Line("\\fB" + Escape(match[2].str()) + "\\fR") +
                    Filled(Escape(match[3].str()));
            state_ = State::kEntry;
            entryIndent_ = indent;
            return;
        }
        if (indent > 0 && next != nullptr && Indent(*next) > indent + 1) {
            EndLiteral();
            // A term that fills its column has one blank before its words
            // ("  no-heartbeat=N node N sends"): the words start where the next line does.
            const std::size_t column = Indent(*next);
            if (column < line.size() && line[column - 1] == ' ' && line[column] != ' ' &&
                line.find(' ', indent) == column - 1) {
                out_ += ".TP\n" +
                        Line("\\fB" + Escape(line.substr(indent, column - 1 - indent)) + "\\fR") +
                        Filled(Escape(line.substr(column)));
            } else {
                out_ += ".TP\n" + Line("\\fB" + Escape(line.substr(indent)) + "\\fR");
            }
            state_ = State::kEntry;
            entryIndent_ = indent;
            written_ = true;
            return;
        }
        // After "Examples:" (a heading of a word or two) each line stands as it is, as the
        // help shows it, indented or not.
        static const std::regex heading("^[A-Z][a-z]*( [a-z]+)?:$");
        if (indent == 0 && std::regex_match(line, heading)) {
            EndLiteral();
            if (state_ == State::kEntry) {
                out_ += ".PP\n";
                state_ = State::kText;
            }
            out_ += Filled(Escape(line));
            lineByLine_ = true;
            return;
        }
        if (indent > 0 || lineByLine_) {
            if (state_ != State::kLiteral) {
                if (state_ == State::kEntry) {
                    out_ += ".PP\n";
                }
                out_ += ".RS 4\n.nf\n";
                state_ = State::kLiteral;
            }
            out_ += Line(Escape(line.substr(std::min<std::size_t>(indent, 2))));
            return;
        }
        EndLiteral();
        if (state_ == State::kEntry) {
            out_ += ".PP\n";
            state_ = State::kText;
        }
        out_ += Filled(Escape(line));
    }

    void EndLiteral() {
        if (state_ == State::kLiteral) {
            out_ += ".fi\n.RE\n";
            state_ = State::kText;
        }
    }

    std::string& out_;
    bool written_ = false;  // something stands since the last heading
    State state_ = State::kText;
    std::size_t entryIndent_ = 0;
    bool lineByLine_ = false;  // the paragraph's lines after a heading keep their breaks
};

const HelpFormatter* OurFormatter(const CLI::App& app) {
    return dynamic_cast<const HelpFormatter*>(app.get_formatter().get());
}

// "tavikcan sdo read" for `app`.
std::string CommandPath(const CLI::App& app) {
    std::string path = app.get_name();
    for (const CLI::App* parent = app.get_parent(); parent != nullptr;
         parent = parent->get_parent()) {
        path = parent->get_name() + " " + path;
    }
    return path;
}

// What the help's usage line says after the command's name.
std::string Usage(const CLI::App& app) {
    const std::string path = CommandPath(app);
    if (const HelpFormatter* ours = OurFormatter(app)) {
        if (std::string usage = ours->UsageOf(&app); !usage.empty()) {
            return usage;
        }
    }
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    if (!formatter) {
        return {};
    }
    std::string line = formatter->make_usage(&app, path);
    const std::size_t at = line.find(path);
    line = at == std::string::npos ? line : line.substr(at + path.size());
    const std::size_t first = line.find_first_not_of(' ');
    const std::size_t last = line.find_last_not_of(" \n");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::string Description(const CLI::App& app) {
    if (const HelpFormatter* ours = OurFormatter(app)) {
        if (std::string description = ours->DescriptionOf(&app); !description.empty()) {
            return description;
        }
    }
    return app.get_description();
}

std::string Synopsis(const CLI::App& app) {
    return Filled("\\fB" + Escape(CommandPath(app)) + "\\fR " + Escape(Usage(app)));
}

std::string OptionTerm(const CLI::Option& option) {
    std::string term;
    for (const std::string& name : option.get_snames()) {
        term += (term.empty() ? "" : ", ") + std::string("\\fB\\-") + Escape(name) + "\\fR";
    }
    for (const std::string& name : option.get_lnames()) {
        term += (term.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + Escape(name) + "\\fR";
    }
    if (option.get_items_expected_max() > 0 && !option.get_type_name().empty()) {
        term += " \\fI" + Escape(option.get_type_name()) + "\\fR";
    }
    return term;
}

std::vector<const CLI::Option*> Arguments(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// The named options of `app` that the help shows, by group in the order of the help.
std::vector<std::pair<std::string, std::vector<const CLI::Option*>>> OptionGroups(
    const CLI::App& app) {
    std::vector<std::pair<std::string, std::vector<const CLI::Option*>>> groups;
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_positional() || option->get_group().empty()) {
            continue;
        }
        auto group = groups.begin();
        while (group != groups.end() && group->first != option->get_group()) {
            ++group;
        }
        if (group == groups.end()) {
            groups.emplace_back(option->get_group(), std::vector<const CLI::Option*>{});
            group = groups.end() - 1;
        }
        group->second.push_back(option);
    }
    return groups;
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    std::vector<const CLI::App*> commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (!sub->get_disabled() && !sub->get_group().empty()) {
            commands.push_back(sub);
        }
    }
    return commands;
}

void WriteCommand(std::string& out, const CLI::App& command, const ManualPageInfo& info) {
    out += ".SS \"" + Escape(CommandPath(command)) + "\"\n";
    out += Synopsis(command) + ".PP\n";
    TextWriter text(out);
    text.Text(Description(command));
    if (const auto arguments = Arguments(command); !arguments.empty()) {
        text.Paragraph({"Arguments:"});
        for (const CLI::Option* argument : arguments) {
            text.Entry("\\fI" + Escape(argument->get_name()) + "\\fR", argument->get_description());
        }
    }
    for (const auto& [group, options] : OptionGroups(command)) {
        text.Paragraph({group + ":"});
        for (const CLI::Option* option : options) {
            text.Entry(OptionTerm(*option), option->get_description());
        }
    }
    text.Text(info.commandNotes ? info.commandNotes(command) : command.get_footer());
    for (const CLI::App* nested : Commands(command)) {
        WriteCommand(out, *nested, info);
    }
}

std::string Quoted(const std::string& text) {
    return "\"" + Escape(text) + "\"";
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::string ManualPage(const CLI::App& app, const ManualPageInfo& info) {
    std::string out = ".TH " + Upper(app.get_name()) + " " + info.section + " " +
                      Quoted(info.date) + " " + Quoted(info.source) + " " + Quoted(info.manual) +
                      "\n";
    const std::string description = Description(app);
    const std::size_t stop = description.find(". ");
    std::string summary = description.substr(0, stop);
    if (!summary.empty() && summary.back() == '.') {
        summary.pop_back();
    }
    out += ".SH NAME\n" + Filled(Escape(app.get_name()) + " \\- " + Escape(summary));
    out += ".SH SYNOPSIS\n" + Synopsis(app);
    out += ".SH DESCRIPTION\n";
    TextWriter(out).Text(description);

    out += ".SH OPTIONS\n";
    for (const auto& [group, options] : OptionGroups(app)) {
        out += ".SS " + Quoted(group) + "\n";
        TextWriter entries(out);
        for (const CLI::Option* option : options) {
            entries.Entry(OptionTerm(*option), option->get_description());
        }
    }
    if (const auto commands = Commands(app); !commands.empty()) {
        out += ".SH COMMANDS\n";
        for (const CLI::App* command : commands) {
            WriteCommand(out, *command, info);
        }
    }

    // The footer: its exit codes under EXIT STATUS, what comes before them under NOTES.
    std::optional<TextWriter> section;
    for (const auto& paragraph : Paragraphs(app.get_footer())) {
        if (paragraph.front() == "Exit codes:") {
            out += ".SH \"EXIT STATUS\"\n";
            section.emplace(out);
            section->Paragraph({paragraph.begin() + 1, paragraph.end()});
            continue;
        }
        if (!section) {
            out += ".SH NOTES\n";
            section.emplace(out);
        }
        section->Paragraph(paragraph);
    }
    if (!info.seeAlso.empty()) {
        out += ".SH \"SEE ALSO\"\n";
        for (std::size_t i = 0; i < info.seeAlso.size(); ++i) {
            const std::string& page = info.seeAlso[i];
            const std::size_t open = page.find('(');
            out += ".BR " + Escape(page.substr(0, open)) + " " +
                   (open == std::string::npos ? "" : page.substr(open)) +
                   (i + 1 < info.seeAlso.size() ? "," : "") + "\n";
        }
    }
    return out;
}

}  // namespace tavikcan::cli
