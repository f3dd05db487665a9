// `tavikcan convert IN OUT`: a trace file from one format into another (candump log,
// Vector ASC, PEAK TRC 2.1), with a summary of what the target could not hold.
//
// The whole output is made in memory before OUT is touched: a line of IN that cannot be
// read leaves OUT as it was, and OUT may be IN itself. OUT is then replaced as `sdo read
// --file` replaces a file (value_files.h).
#include <iostream>
#include <sstream>

#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/trace/convert.h"
#include "trace_files.h"
#include "value_files.h"

namespace tavikcan::tool {

namespace {

// Only a count of exactly 1 takes the singular: "1 frame", but "0 frames" and "2 frames".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The lines after the first of the summary: what changed or was left out.
std::vector<std::string> LossLines(const trace::Conversion& conversion, const std::string& in,
                                   trace::Format to) {
    // Each block below adds at most one line, and only when its count or list is not empty, so a
    // conversion that lost nothing gives an empty vector.
    std::vector<std::string> lines;
    const trace::WriteReport& report = conversion.target;
    if (!report.channels.empty()) {
        // Pairs are joined in the order of the report: can0 to 1 and can1 to 2 give "channels:
        // can0 -> 1, can1 -> 2". The heading names what the target has, interfaces in a candump
        // log and channels elsewhere.
        std::string line =
            std::string(to == trace::Format::kCandumpLog ? "interfaces" : "channels") + ":";
        for (std::size_t i = 0; i < report.channels.size(); ++i) {
            line += (i == 0 ? " " : ", ") + report.channels[i].first + " -> " +
                    report.channels[i].second;
        }
        lines.push_back(line);
    }
    // One counter, two meanings. For a candump log it counts frames whose direction was left out;
    // for ASC and TRC, which cannot leave it open, it counts frames that had none and were written
    // as Rx.
    if (report.directionLost > 0) {
        lines.push_back(to == trace::Format::kCandumpLog
                            ? "direction: left out of " +
                                  Plural(report.directionLost, "frame", "frames") +
                                  " (--no-direction)"
                            : "direction: " + Plural(report.directionLost, "frame", "frames") +
                                  " without one in " + in + " written as Rx");
    }
    if (report.errorDetailsLost > 0) {
        lines.push_back("error frames: " + std::to_string(report.errorDetailsLost) +
                        " written without their details (the format holds none)");
    }
    // Such frames stay in the output but with a changed time, so their distance from the following
    // frames is no longer that of the source.
    if (report.movedToStart > 0) {
        lines.push_back("times: " + Plural(report.movedToStart, "frame", "frames") +
                        " before the start written at the start (the format holds no earlier "
                        "times)");
    }
    // Needs at least one frame: an empty trace has no times to remark on. The second half is added
    // for a candump log alone, where plain seconds from the start stand in the place of the
    // absolute time.
    if (!conversion.source.absolute && report.frames > 0) {
        lines.push_back(
            std::string("times: relative (") + in + " tells no start time)" +
            (to == trace::Format::kCandumpLog ? ", written as seconds from the start" : ""));
    }
    if (!conversion.source.skipped.empty()) {
        std::string line = "skipped in " + in + ":";
        for (std::size_t i = 0; i < conversion.source.skipped.size(); ++i) {
            const auto& skipped = conversion.source.skipped[i];
            line += (i == 0 ? " " : ", ") + std::to_string(skipped.count) + " " + skipped.kind +
                    " (first on line " + std::to_string(skipped.firstLine) + ")";
        }
        lines.push_back(line);
    }
    return lines;
}

// Checks the options, opens the target, converts into memory, commits, and only then reports. The
// order in Run is what keeps OUT unchanged when a step before the commit throws.
class ConvertCommand final : public Command {
  public:
    ConvertCommand()
        : Command("convert", "convert a trace file between candump log, ASC and TRC") {}

    std::string Details() const override {
        return "Reads IN and writes OUT in another format: candump log (.log, can-utils' candump "
               "-l), Vector ASC (.asc) or PEAK TRC 2.1 (.trc), told by the file's extension or by "
               "--from and --to (log, asc, trc). `-` is standard input or output (then --from or "
               "--to is needed). Time stamps, identifiers (11 and 29 bits), remote frames, "
               "lengths, data, directions and error frames go across as far as the target holds "
               "them; the summary says what changed:\n"
               "- a candump log has a direction only with python-can's R/T after the frame, "
               "which can-utils' log2asc reads too (--no-direction leaves it out); ASC and TRC "
               "have no unknown direction, so a frame without one is written as Rx;\n"
               "- ASC and TRC number their channels from 1, a candump log names its interfaces: "
               "can0 becomes channel 1 and channel 1 can0, as asc2log does; other names get the "
               "next free number;\n"
               "- ASC dates (to the millisecond) and TRC start times are local time; the frames' "
               "times are kept to the microsecond;\n"
               "- error frames keep their SocketCAN details only between candump logs.\n"
               "A line of IN that cannot be read stops the conversion with its line number, and "
               "OUT is not written (it may be IN itself). CAN FD frames are refused. Lines of "
               "events that are no frames (ASC statistics, chip status, transmit requests; TRC "
               "status and error counter changes) are skipped and counted.\n\n"
               "Examples:\n"
               "  tavikcan convert machine.log machine.asc\n"
               "  tavikcan convert trace.trc - --to log | grep 185#";
    }
    // This command talks to no bridge or driver, so --json is the one common option that has an
    // effect.
    unsigned UsedCommonOptions() const override { return kJsonOption; }
    // The complement refuses every common option bit except these two. The trace option is thus
    // neither used nor refused, which by the rules of Command means a warning instead of a usage
    // error.
    unsigned RefusedCommonOptions() const override { return ~(kJsonOption | kTraceOption); }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "IN OUT [--from FORMAT] [--to FORMAT] [OPTIONS]");
        app.add_option("IN", in_, "the trace to read; - for standard input")
            ->required()
            ->type_name("");
        app.add_option("OUT", out_, "the file to write (replaced); - for standard output")
            ->required()
            ->type_name("");
        // Shared by --from and --to. It throws on a name ParseFormatName does not know and keeps
        // no result; the text itself lands in the optional and is turned into a format in Run.
        const auto check = [](const std::string& text) {
            if (!trace::ParseFormatName(text)) {
                throw UsageError("unknown format '" + text + "' (log, asc or trc)");
            }
        };
        cli::SetChoices(
            cli::AddText(app, "--from", from_, "FORMAT",
                         "the format of IN: log, asc or trc (default: by its extension)", check),
            TraceFormatNames());
        cli::SetChoices(
            cli::AddText(app, "--to", to_, "FORMAT",
                         "the format of OUT: log, asc or trc (default: by its extension)", check),
            TraceFormatNames());
        cli::AddFlag(app, "--no-direction", noDirection_,
                     "candump log: leave out python-can's R/T after each frame, for readers "
                     "that take none");
    }

    int Run(const CommonOptions& common) override {
        // Both formats are settled before anything is opened, since the checks below and the
        // conversion depend on them. The option's name is passed along with its value.
        const trace::Format from = TraceFormatOf(in_, from_, "--from");
        const trace::Format to = TraceFormatOf(out_, to_, "--to");
        const bool toStandardOutput = out_ == kStandardStream;
        // The JSON document and the converted trace would otherwise be mixed on the same stream.
        if (common.json && toStandardOutput) {
            throw UsageError("--json takes standard output: OUT cannot be - then");
        }
        // Only a candump log can leave the direction out, so with another target the flag is
        // refused rather than silently ignored.
        if (noDirection_ && to != trace::Format::kCandumpLog) {
            throw UsageError("--no-direction is for a candump log (--to log)");
        }
        // Refused at once when OUT cannot be written, before IN is read.
        ValueOutput output(out_);
        auto in = OpenTraceInput(in_);
        // Collects the whole output, so memory use grows with the size of the trace. In return IN
        // is read to its end before OUT is replaced, which lets both be the same file.
        std::ostringstream text;
        trace::ConversionOptions options;
        // The flag is negative and the option positive, hence the negation: by default the
        // direction is written.
        options.candumpDirection = !noDirection_;
        trace::Conversion conversion;
        try {
            // Both handlers below throw again, so the commit is reached only when the conversion
            // ran to its end.
            conversion = trace::Convert(from, *in, to, text, options);
        } catch (const trace::ParseError& e) {
            // The message joins the input's name, its format and the parser's own text, then tells
            // the user what became of OUT: nothing was written to standard output, or the file is
            // as it was.
            throw ToolError(
                kExitFailure,
                TracePathName(in_) + " (" + trace::FormatTitle(from) + "): " + e.what() + "; " +
                    (toStandardOutput ? "nothing written" : "'" + out_ + "' left as it was"));
        } catch (const std::ios_base::failure&) {
            throw ToolError(kExitFailure, "cannot read " + TracePathName(in_));
        }
        // Calling str() on the moved stream lets it hand over its buffer, which spares a second
        // copy of a large trace. The stream is not used afterwards.
        const std::string bytes = std::move(text).str();
        // The span only views bytes, which stays alive until Run returns. The cast is needed
        // because the output takes bytes, not characters.
        output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // Comes after the commit, so a failed write that throws is not preceded by a line saying
        // the file was converted.
        Report(conversion, from, to, common.json, toStandardOutput);
        return kExitOk;
    }

  private:
    void Report(const trace::Conversion& conversion, trace::Format from, trace::Format to,
                bool json, bool toStandardOutput) const {
        // The spelled-out names are for the text summary; the JSON below gives the paths as typed,
        // with - for a standard stream.
        const std::string inName = in_ == kStandardStream ? "standard input" : in_;
        const std::string outName = out_ == kStandardStream ? "standard output" : out_;
        if (json) {
            const trace::WriteReport& report = conversion.target;
            Json document;
            document["frames"] = report.frames;
            document["from"] = {{"path", Utf8Text(in_)}, {"format", trace::FormatName(from)}};
            document["to"] = {{"path", Utf8Text(out_)}, {"format", trace::FormatName(to)}};
            document["absoluteTimes"] = conversion.source.absolute;
            Json channels = Json::array();
            // An empty list stays an empty JSON array, here and for "skipped", so a reader can
            // loop over both without first testing for them.
            for (const auto& [name, written] : report.channels) {
                channels.push_back({{"from", Utf8Text(name)}, {"to", Utf8Text(written)}});
            }
            document["channels"] = channels;
            document["directionLost"] = report.directionLost;
            document["errorDetailsLost"] = report.errorDetailsLost;
            document["movedToStart"] = report.movedToStart;
            Json skipped = Json::array();
            for (const auto& kind : conversion.source.skipped) {
                skipped.push_back(
                    {{"kind", kind.kind}, {"count", kind.count}, {"firstLine", kind.firstLine}});
            }
            document["skipped"] = skipped;
            PrintJson(document);
            return;
        }
        // When the trace itself goes to standard output, the summary moves to standard error; in a
        // pipe such as convert trace.trc - --to log | grep 185# it then does not reach grep.
        std::ostream& where = toStandardOutput ? std::cerr : std::cout;
        where << "converted " << Plural(conversion.target.frames, "frame", "frames") << " from "
              << Utf8Text(inName) << " (" << trace::FormatTitle(from) << ") to "
              << Utf8Text(outName) << " (" << trace::FormatTitle(to) << ")\n";
        // Passes the name as typed, not the spelled-out one, so for standard input these lines say
        // "skipped in -:".
        for (const std::string& line : LossLines(conversion, Utf8Text(inName), to)) {
            where << "  " << line << "\n";
        }
        where << std::flush;
    }

    std::string in_;
    std::string out_;
    // Optional, so that an option not given differs from one given; without it the format is told
    // by the file's extension.
    std::optional<std::string> from_;
    std::optional<std::string> to_;
    bool noDirection_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeConvertCommand() {
    return std::make_unique<ConvertCommand>();
}

}  // namespace tavikcan::tool
