// `tavikcan dcf apply`: writes what a DCF configures to a node, PDOs through their
// procedure, then reads every entry back and shows what differs. `dcf save`: reads every
// readable entry an EDS describes from a node and writes a DCF of them. `dcf diff`: what
// differs between a node and a DCF, entry by entry. `dcf compile` and `dcf apply --concise`:
// the concise DCF (dcf_concise.h).
#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>

#include "arguments.h"
#include "bit_rate.h"
#include "command.h"
#include "dcf_concise.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "output.h"
#include "progress_bar.h"
#include "progress_text.h"
#include "retries.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/eds_writer.h"
#include "tavikcan/eds/unicode_string.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/dcf_applier.h"
#include "tavikcan/master/dcf_compare.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/dcf_save.h"
#include "tavikcan/master/node_entries.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/master/typed_value.h"
#include "value_files.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// Integers come out as hex, two digits per byte actually present, so the width shows the size of
// the value and not of the type: the two bytes 10 27 give 0x2710. A signed integer shows as its
// bit pattern, since only its bytes are looked at. The apply listing, its read-back and the
// refusal of another node's file use this form; `dcf diff` uses ShownValue instead.
std::string ValueText(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    if (eds::IsInteger(dataType) && !bytes.empty() && bytes.size() <= 8) {
        return "0x" + Hex(eds::DecodeUnsigned(bytes), static_cast<int>(bytes.size() * 2));
    }
    // Besides strings, reals and domains, an integer type lands here when its value is empty or
    // longer than eight bytes, because the hex branch cannot decode those.
    return DecodeValue(ValueTypeFromDataType(dataType), bytes).text;
}

// The JSON of `dcf apply` carries values as the same text the terminal shows, so an integer is the
// string "0x2710" there and not a JSON number. ShownJson, for `dcf diff`, does give numbers.
Json ValueJson(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    return Utf8Text(ValueText(dataType, bytes));
}

// "  Name" for the end of a line, nothing for an entry without a name.
std::string NameSuffix(const std::string& name) {
    return name.empty() ? std::string{} : "  " + Printable(name);
}

// A step whose value comes from the COB-ID the node holds has no number worth showing from the
// plan, so it is described in words. Step 'a' is the invalidating write, which sets bit 31 of that
// COB-ID; another such step puts the COB-ID back unchanged. Every other step shows its bytes as
// hex at their own width.
std::string StepValue(const PdoStep& step) {
    const std::string value = "0x" + Hex(step.Value(), static_cast<int>(step.bytes.size() * 2));
    if (!step.ofNodesCobId) {
        return value;
    }
    return step.letter == 'a' ? "(node's COB-ID) | 0x80000000" : "(node's COB-ID as it was)";
}

// The start of each entry object in the JSON documents, with fixed widths so that the strings sort
// and compare well: index 0x1400 and subindex 1 become "0x1400" and "0x01". The "name" key is left
// out for an entry without a name, so a reader of the JSON must take it as optional.
Json Address(std::uint16_t index, std::uint8_t subindex, const std::string& name) {
    Json json;
    json["index"] = "0x" + Hex(index, 4);
    json["subindex"] = "0x" + Hex(subindex, 2);
    if (!name.empty()) {
        json["name"] = Utf8Text(name);
    }
    return json;
}

// What the procedure knows of the PDO it did not finish.
std::string LeftText(const PdoOutcome& outcome) {
    // leftInvalid has three states: empty when the outcome on the node is not known, true when the
    // PDO stayed invalid, false when it is as before. The empty state must be tested first, as the
    // line below dereferences it.
    if (!outcome.leftInvalid) {
        return "the PDO's state is unknown (the node may have applied the step)";
    }
    return *outcome.leftInvalid ? "the PDO was left invalid" : "the PDO was left as it was";
}

// The totals of one `dcf apply`, copied from the applier's report. In a dry run `written` is what
// would be written and `failed` counts the file's bad values, which is how RunApply words its
// summary then.
struct Counts {
    std::size_t written = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t differing = 0;
};

// The largest string or domain `dcf save` reads (--max-size): its hex in the DCF stays
// well within what the EDS reader takes (eds::kMaxEdsFileSize).
constexpr std::int32_t kLargestSavedValue = 4 * 1024 * 1024;

// A value of an entry as `dcf diff` shows it: numbers in decimal and hex, strings
// quoted with their bytes exact (\xNN for what is not printable, trailing NULs too), and
// the bytes in hex for an octet string, a domain or a value of another size than the type.
std::string ShownValue(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    // Zero stands for a type without a fixed size, such as a string or a domain; the checks on
    // `size` below depend on that.
    const std::size_t size = eds::FixedSize(dataType);
    // A wrong size is dealt with before any decoding, so the numeric branches below can count on
    // exactly `size` bytes. An UNSIGNED32 that the node answers with two bytes is shown as those
    // bytes followed by "(2 bytes)", which makes the size the visible difference.
    if (size != 0 && bytes.size() != size) {
        return (bytes.empty() ? std::string("(empty)") : HexBytes(bytes)) + " (" +
               std::to_string(bytes.size()) + " byte" + (bytes.size() == 1 ? "" : "s") + ")";
    }
    // This is worked out before the type is looked at, so strings and domains of any length pass
    // here too, and the cut to eight bytes keeps the decoding within 64 bits. Only the branches
    // for fixed-size types use the result; for the others it is dropped.
    const std::string hex =
        "0x" + Hex(eds::DecodeUnsigned(bytes.first(std::min<std::size_t>(bytes.size(), 8))),
                   static_cast<int>(bytes.size() * 2));
    // Both forms come from the same bytes: an INTEGER16 held as 00 80 reads -32768 (0x8000). The
    // decimal follows the sign, the hex keeps the bit pattern.
    if (eds::IsSignedInteger(dataType)) {
        return std::to_string(eds::DecodeSigned(bytes)) + " (" + hex + ")";
    }
    if (eds::IsUnsignedInteger(dataType)) {
        return std::to_string(eds::DecodeUnsigned(bytes)) + " (" + hex + ")";
    }
    if (eds::IsReal(dataType)) {
        return DecodeValue(ValueTypeFromDataType(dataType), bytes).text;
    }
    if (size != 0) {
        return hex;  // TIME_OF_DAY, TIME_DIFFERENCE
    }
    switch (dataType) {
        case eds::data_type::kVisibleString:
            return "\"" + Printable(bytes) + "\"";
        case eds::data_type::kUnicodeString: {
            // UTF-8 for the terminal, control characters escaped.
            std::string shown;
            // The conversion to an unsigned byte matters where char is signed: without it each
            // byte of a multi-byte UTF-8 character would be negative, count as below 0x20 and be
            // escaped. As it is, bytes from 0x80 up go through untouched, while a tab becomes
            // \x09.
            for (const char c : eds::Utf16LeToUtf8(bytes)) {
                const auto byte = static_cast<std::uint8_t>(c);
                shown += byte < 0x20 || byte == 0x7F ? "\\x" + Hex(byte, 2) : std::string(1, c);
            }
            return "\"" + shown + "\"";
        }
        default:
            // Octet strings, domains and types this switch does not know end here. The empty case
            // gets a word of its own, since an empty hex text would leave a gap in the line.
            return bytes.empty() ? "(empty)" : HexBytes(bytes);
    }
}

// The JSON counterpart of ShownValue, with the same order of tests but machine-friendly results:
// integers become JSON numbers, strings come without quotes or escapes, and a value of the wrong
// size is bare hex without the byte count. A change to the type branches of one of the two most
// likely belongs in the other as well.
Json ShownJson(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    const std::size_t size = eds::FixedSize(dataType);
    if (size != 0 && bytes.size() != size) {
        return HexBytes(bytes);
    }
    if (eds::IsSignedInteger(dataType)) {
        return eds::DecodeSigned(bytes);
    }
    if (eds::IsUnsignedInteger(dataType)) {
        return eds::DecodeUnsigned(bytes);
    }
    if (eds::IsReal(dataType)) {
        return DecodedJson(DecodeValue(ValueTypeFromDataType(dataType), bytes));
    }
    // Types with a fixed size that are neither integer nor real are given as one hex number of
    // full width, two digits per byte: a six-byte time value has twelve digits, leading zeros
    // included.
    if (size != 0) {
        return "0x" + Hex(eds::DecodeUnsigned(bytes), static_cast<int>(size * 2));
    }
    switch (dataType) {
        case eds::data_type::kVisibleString:
            return Utf8Text(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        case eds::data_type::kUnicodeString:
            return eds::Utf16LeToUtf8(bytes);
        default:
            return HexBytes(bytes);
    }
}

// Skipped, failed and bad entries all use this shape, so the lists of `dcf save` and `dcf diff`
// have the same keys whatever the reason for the note.
Json NoteJson(const DcfEntryNote& note) {
    Json json = Address(note.index, note.subindex, note.name);
    json["reason"] = Utf8Text(note.reason);
    return json;
}

// "  skip     0x2001:00  a domain (--domains reads them)  Calibration table", the entry
// at column `column` (or one blank after `what`).
std::string NoteLine(const char* what, const DcfEntryNote& note, std::size_t column = 11) {
    std::string head = std::string("  ") + what;
    // The larger of the two lengths keeps resize from ever cutting the word off. "  FAILED" is 8
    // characters and is filled to 11; a head of 12 characters would grow to 13, which breaks the
    // column but keeps one blank before the entry.
    head.resize(std::max<std::size_t>(head.size() + 1, column), ' ');
    return head + ObjectName(note.index, note.subindex) + "  " + Printable(note.reason) +
           NameSuffix(note.name);
}

// All verbs that take an EDS or DCF read it here, before any session is opened. A file that cannot
// be read becomes a ToolError with the usage exit code. Warnings do not stop the command and go to
// stderr, because stdout may be carrying a JSON document or the DCF itself; `what` only labels
// them.
eds::EdsFile ReadDescription(const std::string& path, const char* what) {
    eds::EdsFile file;
    try {
        file = eds::ReadEdsFile(cli::PathFromUtf8(path));
    } catch (const eds::EdsError& error) {
        throw ToolError(kExitUsage, error.what());
    }
    for (const std::string& line : file.warnings.Lines()) {
        std::cerr << "warning: " << what << " " << file.origin << ": " << line << "\n";
    }
    return file;
}

DcfFileTime LocalTimeNow() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order, the result first here and the time
    // first in the POSIX call. Both fill the caller's own struct rather than a shared static one.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // The C library counts years from 1900 and months from 0, so January arrives as 0 and leaves
    // as 1. Day, hour and minute need no shift, and seconds are not kept.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// The bus's bit rate in kbit/s, where the tool can know it, and where from: the bus-load
// export's bit rate of a timed bus (what the bus runs at), else the bridge's configuration
// (its baud rate index). None from a bridge that tells neither (a stock socketcand).
struct KnownBitRate {
    std::optional<std::uint32_t> kbit;
    std::string source;
};

// When `kbit` is empty, `source` holds the reason instead of an origin; RunSave prints it after
// "no Baudrate: " and puts it in the JSON as "baudRateFrom". A caller must therefore look at
// `kbit` before it reads `source` as a place.
KnownBitRate BusBitRate(Session& session) {
    const BusLoadSource load(session.DriverPath());
    // A timed reading settles the question even when it gives no usable figure: the bridge's
    // configuration is not consulted after it, since it could name a rate the bus does not run at.
    if (const auto reading = load.Read(*session.Bridge()); reading && reading->Timed()) {
        // The DCF's Baudrate is in whole kbit/s, so 125000 bit/s becomes 125, while 83333 bit/s is
        // not rounded to 83 but reported as having no whole figure.
        if (reading->bitRate % 1000 == 0) {
            return {reading->bitRate / 1000, "the bus"};
        }
        return {std::nullopt,
                "the bus runs at " + std::to_string(reading->bitRate) + " bit/s, no whole kbit/s"};
    }
    try {
        std::uint8_t nodeId = 0;
        std::int32_t baud = 0;
        // The call fills both variables; only the baud rate index is used here, and the node id is
        // the bridge's, not that of the node being saved.
        session.Can().GetBridgeConfiguration(nodeId, baud);
        if (const auto kbit = BitRateKbit(baud)) {
            return {static_cast<std::uint32_t>(*kbit), "the bridge's configuration"};
        }
        return {std::nullopt, "the bridge's baud rate index " + std::to_string(baud) + " is " +
                                  BitRateText(baud)};
    } catch (const TavikCanInteropException&) {
        return {std::nullopt, "the bridge does not tell it"};
    }
}

// The read the node did not answer, and how many entries were not tried after it.
struct Unanswered {
    std::size_t at = 0;
    std::size_t notTried = 0;
};

// The count of entries not tried is taken from the position alone, which holds because reading
// stops at the first missing answer and the results still have one element per read. With 40
// results and the failure at position 12, 27 were not tried. `at` indexes the list of reads just
// as well as the results.
std::optional<Unanswered> FindUnanswered(const std::vector<EntryRead>& results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].failureKind == Failure::kNoAnswer) {
            return Unanswered{i, results.size() - i - 1};
        }
    }
    return std::nullopt;
}

// Reads `reads` with a bar on a terminal: "[####....]  50%  20 / 40 objects".
std::vector<EntryRead> ReadWithProgress(Session& session, const CommonOptions& common,
                                        std::uint8_t node, const std::vector<EntryToRead>& reads) {
    const SdoProgressSource sizes(session.DriverPath(), *session.Bridge());
    // The bar's thread loads this counter while ReadEntries advances it, hence the atomic. The
    // bar's callback holds a reference to it, so it has to stay declared before the bar: locals
    // are destroyed in reverse order, and the bar must go first.
    std::atomic<std::size_t> done{0};
    const std::size_t total = reads.size();
    // The bar's thread reads the count only.
    ProgressBar bar(
        ProgressBarWanted({StderrIsTerminal(), true, common.trace}),
        [&done, total]() -> std::optional<ProgressFigures> {
            return ProgressFigures{done.load(), total, 0};
        },
        [](std::uint64_t count, std::uint64_t all, std::chrono::milliseconds elapsed,
           bool finished) { return CountProgressLine(count, all, elapsed, "objects", finished); });
    std::vector<EntryRead> results = ReadEntries(session.Can(), node, reads, done, &sizes);
    // The bar is closed before the caller prints anything, so that its line does not mix with the
    // listing. A read without an answer counts as not finished, whereas entries the node refused
    // do not: they were tried, and the run went to its end.
    bar.Finish(!FindUnanswered(results), total);
    return results;
}

// One object serves all four verbs, and their options are bound to the same fields: NODE, FILE,
// --defaults, --other-node, --eds and the retries each have a single variable, whichever
// subcommand sets it. This works because exactly one subcommand is parsed per run. Define binds
// the fields, Run picks the verb, and only RunApply keeps further state in members, for its Show
// methods.
class DcfCommand final : public Command {
  public:
    DcfCommand()
        : Command("dcf", "apply, save, compare and compile a node's configuration (DCF)") {}

    std::string Details() const override {
        return "`dcf apply` writes what a DCF file configures to a node, `dcf save` writes a "
               "DCF of what a node holds, `dcf diff` shows what differs between a node and a "
               "DCF, `dcf compile` writes a DCF's values as a concise DCF (which `dcf apply "
               "--concise` writes to a node); `tavikcan dcf VERB --help` tells more.";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        // The four subcommands have to exist before the Define methods below are called, as those
        // add their options through these pointers.
        apply_ = app.add_subcommand("apply", "write a DCF's values to a node and check them");
        save_ = app.add_subcommand("save", "read a node's entries and write them as a DCF");
        diff_ = app.add_subcommand("diff", "what differs between a node and a DCF");
        compile_ = app.add_subcommand("compile", "write a DCF's values as a concise DCF file");
        // Exactly one verb is demanded here. Run relies on it, since it takes "none of the other
        // three" to mean apply.
        app.require_subcommand(1);
        help.SetUsage(&app, "apply|save|diff NODE FILE [OPTIONS] | compile DCF OUT [OPTIONS]");
        DefineSave(help);
        DefineDiff(help);
        DefineCompile(help);
        help.SetUsage(apply_,
                      "NODE FILE [--defaults] [--dry-run] [--other-node] [OPTIONS]\n"
                      "       NODE FILE --concise [--dry-run] [OPTIONS]");
        help.SetDescription(
            apply_,
            "Write a DCF's values to a node and check them.\n\n"
            "Writes the ParameterValue of every entry of FILE (with --defaults the "
            "DefaultValue instead), in index order; $NODEID in values is NODE. PDO "
            "parameters (0x1400-0x1BFF) are written per PDO the way `tavikcan pdo map` "
            "does (invalidate, mapping, parameters, COB-ID as the file gives it, or as the "
            "node had it). Entries that cannot be written are skipped with the reason: "
            "read-only and const entries, domains without a value, the highest sub-index of "
            "PDO objects, 0x1010/0x1011 (store and restore commands). A write the node "
            "refuses is reported and the others go on (when it does not answer, the rest are "
            "not tried). Then every entry written is read back "
            "(write-only ones excepted) and what differs is listed. The last line sums up: "
            "written, skipped, failed, differing.\n\n"
            "--dry-run lists what would be written, in order, without connecting.\n\n"
            "A DCF made for another node ([DeviceComissioning] NodeID is not NODE) that sets "
            "COB-IDs as fixed numbers (of its emergency, SDO server or PDOs, rather than with "
            "$NODEID) is refused before anything is written: NODE would get the other node's "
            "identifiers, and two nodes would share them. --other-node applies it all the "
            "same.\n\n"
            "With --concise FILE is a concise DCF (as `tavikcan dcf compile` writes it; - "
            "reads it from standard input): its entries are written in their order, one SDO "
            "download each, exactly as they are, and the first one the node refuses or does "
            "not answer ends it (the entries after it are not tried: a PDO's mapping must not "
            "go in without its invalidation before it). A concise DCF has no data types, so "
            "nothing is read back; `tavikcan dcf diff` against the DCF it was compiled from "
            "checks it. A file that is no concise DCF (cut short, a count that does not match "
            "its entries, bytes after the last one) is refused before anything is written.\n\n"
            "Exit code: 0 when every entry was written and reads back as written; the code of "
            "the first failure (6 for an abort, 5 for no answer, ...) when a write failed or a "
            "value of the file is no value of its type; 1 when all was written but something "
            "reads back differently.\n\n"
            "Examples:\n"
            "tavikcan dcf apply 5 axis.dcf --dry-run\n"
            "tavikcan dcf apply 5 axis.dcf\n"
            "tavikcan dcf apply 7 device.eds --defaults\n"
            "tavikcan dcf apply 5 axis.bin --concise\n\n"
            "With --json, one JSON document on stdout: \"actions\" in order, "
            "\"differences\" and \"summary\"; with --concise \"entries\" (each with its "
            "\"action\": write, failed, not tried) and \"summary\".");
        // The check runs ParseNodeId for its errors only and drops the number, so a bad node id is
        // turned down while the command line is parsed. The text is kept and converted again by
        // the method that runs. `dcf save` and `dcf diff` do the same.
        apply_->add_option("NODE", nodeText_, "node id, 1..127")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
        apply_->add_option("FILE", path_, "the DCF (or EDS) file, or with --concise a concise DCF")
            ->required()
            ->type_name("");
        // Both forms of apply share one subcommand, so the parser accepts --concise together with
        // options that only suit a DCF. RunApplyConcise turns those combinations down itself.
        cli::AddFlag(*apply_, "--concise", concise_,
                     "FILE is a concise DCF: write its entries in order, stop at a failure");
        cli::AddFlag(*apply_, "--defaults", defaults_,
                     "write the DefaultValue of each entry instead of its ParameterValue");
        cli::AddFlag(*apply_, "--dry-run", dryRun_,
                     "list what would be written, in order, without touching the node");
        cli::AddFlag(*apply_, "--other-node", otherNode_,
                     "apply a DCF made for another node ([DeviceComissioning] NodeID) even "
                     "though it sets fixed COB-IDs");
        // The number given is of further attempts, not of all attempts; AttemptsFor converts it
        // before it reaches the SDO layer, so 0 still means one try.
        AddRetriesOption(*apply_, retries_,
                         "more attempts after a failed SDO transfer (default 0: a refusal is "
                         "final)");
    }

    // The order matters only at the end: `concise_` belongs to apply and is looked at once the
    // other verbs are ruled out. The value returned is the exit code; failures that end a verb
    // early leave as exceptions instead.
    int Run(const CommonOptions& common) override {
        if (save_->parsed()) {
            return RunSave(common);
        }
        if (diff_->parsed()) {
            return RunDiff(common);
        }
        if (compile_->parsed()) {
            return RunCompile(common);
        }
        if (concise_) {
            return RunApplyConcise(common);
        }
        return RunApply(common);
    }

  private:
    void DefineCompile(cli::HelpFormatter& help) {
        help.SetUsage(compile_, "DCF OUT [--node N] [--defaults] [--other-node] [OPTIONS]");
        help.SetDescription(
            compile_,
            "Write a DCF's values as a concise DCF file.\n\n"
            "A concise DCF (the format of 0x1F22) is the list of SDO writes that configure a "
            "node: a 32-bit number of entries, then per entry a 16-bit index, an 8-bit "
            "subindex, a 32-bit data size and the data, all little-endian. OUT gets the "
            "writes `tavikcan dcf apply` makes of DCF, in the same order: the ParameterValue "
            "of every entry (with --defaults the DefaultValue), $NODEID resolved with N, PDO "
            "parameters (0x1400-0x1BFF) in the order of the PDO procedure (invalidate, mapping "
            "count 0, the mapping, its count, the parameters, the COB-ID). The invalidating "
            "write carries the PDO's COB-ID as the DCF's DefaultValue gives it, which is what "
            "the node holds after a reset of communication; where the DCF sets no COB-ID the "
            "PDO ends with that one again.\n\n"
            "Left out and listed with the reason, as `dcf apply` skips them: read-only and "
            "const entries, domains without a value, the highest sub-index of PDO objects, "
            "0x1010/0x1011 (store and restore commands). A value that is no value of its type "
            "refuses the file: the concise DCF would configure the node otherwise than the DCF "
            "says.\n\n"
            "N defaults to the DCF's [DeviceComissioning] NodeID. A DCF made for another node "
            "that sets COB-IDs as fixed numbers is refused as `dcf apply` refuses it, unless "
            "--other-node.\n\n"
            "OUT is written only once complete, and replaced as a whole; - writes it to stdout "
            "(the summary then goes to stderr). The summary: entries, bytes, and what was left "
            "out.\n\n"
            "Exit code: 0 when OUT was written; 2 for a DCF that cannot be read or compiled; 1 "
            "when OUT cannot be written.\n\n"
            "Examples:\n"
            "tavikcan dcf compile axis.dcf axis.bin\n"
            "tavikcan dcf compile device.eds node7.bin --node 7 --defaults\n\n"
            "With --json (not with OUT -), one JSON document on stdout: \"entries\", "
            "\"leftOut\" and \"summary\".");
        // Compile has no NODE argument, so the DCF is its first positional and goes into the field
        // the other verbs use for FILE. The output path needs a field of its own, as this verb
        // names two files.
        compile_->add_option("DCF", path_, "the DCF (or EDS) file")->required()->type_name("");
        compile_->add_option("OUT", outPath_, "the concise DCF to write (- for stdout)")
            ->required()
            ->type_name("");
        // The field stays empty when the option is not given, which is how RunCompile tells "take
        // the file's NodeID" from a number the user chose.
        cli::AddText(*compile_, "--node", compileNode_, "N",
                     "the node the values are for ($NODEID), 1..127 (default: the DCF's NodeID)",
                     [](const std::string& text) { ParseNodeId(text); });
        cli::AddFlag(*compile_, "--defaults", defaults_,
                     "compile the DefaultValue of each entry instead of its ParameterValue");
        cli::AddFlag(*compile_, "--other-node", otherNode_,
                     "compile a DCF made for another node ([DeviceComissioning] NodeID) even "
                     "though it sets fixed COB-IDs");
    }

    int RunCompile(const CommonOptions& common) {
        const eds::EdsFile file = ReadDescription(path_, "DCF");
        std::uint8_t node = 0;
        // An explicit --node wins over the file's own NodeID. The zero above never gets further:
        // without either source the command ends here, because $NODEID could not be resolved.
        if (compileNode_) {
            node = ParseNodeId(*compileNode_);
        } else if (file.commissioning && file.commissioning->node_id) {
            node = *file.commissioning->node_id;
        } else {
            throw UsageError(file.origin +
                             " gives no node id ([DeviceComissioning] NodeID); --node N says "
                             "which node its values are for");
        }
        // This plan serves the check alone; RunDcfCompile is handed the file and not the plan. The
        // check can only object when --node differs from the file's NodeID, for example 7 for a
        // DCF made for node 5. It has to come before the compile, so that a refused file leaves
        // OUT untouched.
        RefuseOtherNodesFile(file, PlanDcf(file, node, defaults_), node);
        return RunDcfCompile(common, path_, file, node, defaults_, outPath_);
    }

    int RunApplyConcise(const CommonOptions& common) {
        // Both options change how a DCF is turned into values, and a concise DCF has that step
        // behind it. Refusing them is better than ignoring them, as the user would believe they
        // took effect. If both are given, the message names --defaults.
        if (defaults_ || otherNode_) {
            throw UsageError(std::string(defaults_ ? "--defaults" : "--other-node") +
                             " is for a DCF; a concise DCF holds its values already (`tavikcan "
                             "dcf compile` takes it)");
        }
        // The dry run and the retries do apply to a concise DCF and are passed on. Node id and
        // path are the same positionals as for the plain apply.
        return RunConciseApply(common, ParseNodeId(nodeText_), path_, dryRun_, retries_);
    }

    void DefineSave(cli::HelpFormatter& help) {
        help.SetUsage(save_, "NODE FILE --eds EDS [--domains] [--max-size N] [OPTIONS]");
        help.SetDescription(
            save_,
            "Read a node's entries and write them as a DCF.\n\n"
            "Reads every entry EDS describes from NODE, in index order, one SDO upload each: "
            "read-only, const and read-write ones alike; write-only ones are skipped, and so "
            "are DOMAIN entries unless --domains is given (a domain may be a firmware image). "
            "Strings and domains are read up to --max-size bytes. FILE gets the EDS's content "
            "with the value read as ParameterValue of each entry (in the EDS's $NODEID form "
            "where that gives the value, else hex for unsigned numbers, decimal for signed "
            "ones and reals, strings as they are, octet strings and domains in hex), "
            "[DeviceComissioning] with NodeID and, where the tool can know it, Baudrate in "
            "kbit/s (the bus's bit rate from the open driver's bus-load export, else the "
            "bridge's configuration), and [FileInfo] with FileName and ModificationDate/Time "
            "(CreationDate/Time when the EDS has none). A compact array's sub-objects get "
            "sections of their own.\n\n"
            "An entry that cannot be read is listed with the node's reason (its abort code) "
            "and has no ParameterValue; so has a string that one line of a DCF cannot hold "
            "as it is (a line break or another control character, NUL padding included; "
            "blanks at either end; a ';' after a blank), which CiA 306 has no escapes for. "
            "FILE is written only once every entry was tried, and replaced as a whole; - "
            "writes it to stdout (the listing then goes to stderr). A node that does not "
            "answer ends the command before anything is written.\n\n"
            "Exit code: 0 when FILE was written (entries that could not be read are listed); "
            "5 when the node did not answer; 2 for an EDS that cannot be read.\n\n"
            "Examples:\n"
            "tavikcan dcf save 5 node5.dcf --eds device.eds\n"
            "tavikcan dcf save 5 - --eds device.eds --domains > node5.dcf\n\n"
            "With --json (not with FILE -), one JSON document on stdout: \"skipped\", "
            "\"failed\" and \"summary\".");
        save_->add_option("NODE", nodeText_, "node id, 1..127")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
        save_->add_option("FILE", path_, "the DCF to write (- for stdout)")
            ->required()
            ->type_name("");
        // Required here but optional for `dcf diff`, though both fill the same field: RunSave
        // dereferences it without a test, RunDiff must test it first.
        cli::AddText(*save_, "--eds", edsPath_, "EDS", "the node's EDS file (or a DCF of it)")
            ->required();
        cli::AddFlag(*save_, "--domains", domains_, "read DOMAIN entries too (up to --max-size)");
        // The parser keeps the value between 1 and 4194304. At two hex digits per byte the largest
        // domain takes 8388608 characters in the DCF.
        cli::AddInteger(*save_, "--max-size", maxSize_, 1, kLargestSavedValue, "N",
                        "largest string or domain read, in bytes (default 4096)");
        AddRetriesOption(*save_, retries_,
                         "more attempts after a failed SDO transfer (default 0: one attempt)");
    }

    void DefineDiff(cli::HelpFormatter& help) {
        help.SetUsage(diff_, "NODE FILE [--eds EDS] [--defaults] [OPTIONS]");
        help.SetDescription(
            diff_,
            "What differs between a node and a DCF.\n\n"
            "Reads every entry FILE gives a ParameterValue (with --defaults: a "
            "DefaultValue) from NODE, $NODEID resolved with NODE, and compares it with the "
            "file's value by its data type: numbers as numbers (0 and -0 alike for reals), "
            "strings and domains byte for byte. Lists each entry that differs with both "
            "values, each entry the node lacks (it answers \"object does not exist\") and "
            "each one it cannot read (with its abort code), with the entries' names. "
            "Write-only entries are skipped. With --eds, an entry EDS describes takes its "
            "data type, access and name from EDS (FILE's own otherwise). The last line sums "
            "up.\n\n"
            "Exit code: 0 when nothing differs; 1 when something does (as a differing "
            "read-back of `dcf apply`); 2 when a value of FILE is no value of its type; 5 "
            "when the node did not answer (the entries after it are not tried).\n\n"
            "Examples:\n"
            "tavikcan dcf diff 5 node5.dcf\n"
            "tavikcan dcf diff 5 device.eds --defaults\n\n"
            "With --json, one JSON document on stdout: \"differences\", \"badValues\", "
            "\"skipped\" and \"summary\".");
        diff_->add_option("NODE", nodeText_, "node id, 1..127")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
        diff_->add_option("FILE", path_, "the DCF (or EDS) file")->required()->type_name("");
        cli::AddText(*diff_, "--eds", edsPath_, "EDS",
                     "take the entries' data types, access and names from this EDS");
        cli::AddFlag(*diff_, "--defaults", defaults_,
                     "compare each entry's DefaultValue instead of its ParameterValue");
        AddRetriesOption(*diff_, retries_,
                         "more attempts after a failed SDO transfer (default 0: one attempt)");
    }

    // The steps run from cheap to costly and leave the target for last: arguments, EDS, output
    // path, then the bus, then the text in memory, and only at the end the commit. Whatever throws
    // before the commit leaves no new FILE. Entries the node refuses do not throw; they are
    // carried along and listed.
    int RunSave(const CommonOptions& common) {
        const std::uint8_t node = ParseNodeId(nodeText_);
        const bool toStdout = path_ == kStandardStream;
        // Refused before anything is opened, since two documents on one stream could not be told
        // apart. The JSON branch further down therefore never meets a DCF on stdout.
        if (toStdout && common.json) {
            throw UsageError(
                "FILE - puts the DCF on stdout, where --json puts its document; give FILE a "
                "path, or leave out --json");
        }
        const eds::EdsFile eds = ReadDescription(*edsPath_, "EDS");
        // A FILE that cannot be written ends the command before the node is read.
        ValueOutput output(path_);
        DcfSaveOptions options;
        options.domains = domains_;
        options.maxSize = maxSize_.value_or(kDefaultReadLimit);
        // The plan splits the EDS into entries to read and entries skipped with a reason. The
        // results come back in the order of `plan.reads`, and both the error message and BuildDcf
        // match them by position, so neither list may be reordered in between.
        const DcfSavePlan plan = PlanDcfSave(eds, options);

        Session session(common);
        session.Load();
        // The retry count goes in after Load and before Connect, the same sequence RunDiff and
        // RunApply follow, so that it holds from the first transfer on.
        session.Can().SdoRetryCount(AttemptsFor(retries_));
        session.Connect();
        const KnownBitRate bitRate = BusBitRate(session);
        const std::vector<EntryRead> reads = ReadWithProgress(session, common, node, plan.reads);
        // One missing answer is fatal here, unlike an abort: the entries after it were never asked
        // for, and a DCF without them would look like a full picture of the node. An abort only
        // costs its own entry and ends up in `saved.failed`.
        if (const auto unanswered = FindUnanswered(reads)) {
            const EntryToRead& entry = plan.reads[unanswered->at];
            throw ToolError(
                kExitNoAnswer,
                "node " + std::to_string(node) + " did not answer the read of " +
                    ObjectName(entry.index, entry.subindex) +
                    (unanswered->notTried == 0 ? std::string()
                                               : "; the " + std::to_string(unanswered->notTried) +
                                                     " entries after it were not tried") +
                    "; " + (toStdout ? "no DCF was written" : path_ + " was not written"));
        }

        DcfOrigin origin;
        origin.node = node;
        origin.baudRateKbit = bitRate.kbit;
        // Only the last part of the path goes into the DCF, so out/node5.dcf is recorded as
        // node5.dcf. With stdout there is no name to record, and the field stays empty.
        origin.fileName =
            toStdout ? std::string() : cli::PathToUtf8(cli::PathFromUtf8(path_).filename());
        origin.time = LocalTimeNow();
        const DcfSaveResult saved = BuildDcf(eds, plan, reads, origin);
        std::string text;
        // The whole text is built in memory first, so a value that cannot be written as a DCF ends
        // the command while the output is still uncommitted.
        try {
            text = eds::WriteEdsText(saved.dcf);
        } catch (const eds::EdsWriteError& error) {
            throw ToolError(kExitFailure,
                            "cannot write a DCF of " + eds.origin + ": " + error.what());
        }
        // From here on the file is in place and what follows only reports on it, which is why both
        // ways out of this method return success even when some entries failed.
        output.Commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

        const std::string summary = "saved " + std::to_string(saved.saved) + ", skipped " +
                                    std::to_string(plan.skipped.size()) + ", failed " +
                                    std::to_string(saved.failed.size());
        if (common.json) {
            Json document;
            document["node"] = static_cast<int>(node);
            document["file"] = Utf8Text(path_);
            document["eds"] = Utf8Text(*edsPath_);
            // An unknown bit rate is an explicit null and not a missing key; "baudRateFrom" then
            // tells why there is none.
            document["baudRateKbit"] = bitRate.kbit ? Json(*bitRate.kbit) : Json(nullptr);
            document["baudRateFrom"] = Utf8Text(bitRate.source);
            Json skipped = Json::array();
            for (const DcfEntryNote& note : plan.skipped) {
                skipped.push_back(NoteJson(note));
            }
            Json failed = Json::array();
            for (const DcfEntryNote& note : saved.failed) {
                failed.push_back(NoteJson(note));
            }
            document["skipped"] = std::move(skipped);
            document["failed"] = std::move(failed);
            Json counts;
            counts["saved"] = saved.saved;
            counts["skipped"] = plan.skipped.size();
            counts["failed"] = saved.failed.size();
            document["summary"] = std::move(counts);
            document["exitCode"] = static_cast<int>(kExitOk);
            PrintJson(document);
            return kExitOk;
        }
        // With the DCF on stdout, what is said goes to stderr.
        std::ostream& out = toStdout ? std::cerr : std::cout;
        out << "node " << static_cast<int>(node) << ": " << saved.saved << " entries of "
            << eds.origin << " saved to " << (toStdout ? "stdout" : path_) << "; "
            << (bitRate.kbit ? "Baudrate " + std::to_string(*bitRate.kbit) + " kbit/s, from " +
                                   bitRate.source
                             : "no Baudrate: " + bitRate.source)
            << "\n";
        // The vector holds pointers into `plan.skipped` and `saved.failed`, which stay unchanged
        // until the listing is printed. The word beside each pointer records which list it came
        // from, as a note itself does not say.
        std::vector<std::pair<const DcfEntryNote*, const char*>> notes;
        for (const DcfEntryNote& note : plan.skipped) {
            notes.emplace_back(&note, "skip");
        }
        for (const DcfEntryNote& note : saved.failed) {
            notes.emplace_back(&note, "FAILED");
        }
        // Two lists become one in object order, by index and then by subindex: 0x2000:02 comes
        // before 0x2001:00. Should both lists hold the same entry, the stable sort keeps the
        // skipped one first.
        std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
            return std::pair(a.first->index, a.first->subindex) <
                   std::pair(b.first->index, b.first->subindex);
        });
        for (const auto& [note, what] : notes) {
            out << NoteLine(what, *note) << "\n";
        }
        out << summary << "\n";
        return kExitOk;
    }

    // Diff only reads, and never stops at a difference: it collects every result first, then
    // derives the counts and the exit code from them, and prints the same facts either as JSON or
    // as text.
    int RunDiff(const CommonOptions& common) {
        const std::uint8_t node = ParseNodeId(nodeText_);
        const eds::EdsFile file = ReadDescription(path_, "DCF");
        std::optional<eds::EdsFile> descriptions;
        if (edsPath_) {
            descriptions = ReadDescription(*edsPath_, "EDS");
        }
        // Only a warning, where apply refuses such a file: nothing is written here, and comparing
        // a node with a sibling's DCF can be just what is wanted.
        if (file.commissioning && file.commissioning->node_id &&
            *file.commissioning->node_id != node) {
            cli::PrintWarning("tavikcan", file.origin + " was made for node " +
                                              std::to_string(*file.commissioning->node_id) +
                                              " ([DeviceComissioning] NodeID); comparing it with "
                                              "node " +
                                              std::to_string(node));
        }
        const DcfComparePlan plan =
            PlanDcfCompare(file, descriptions ? &*descriptions : nullptr, node, defaults_);
        const char* const values = defaults_ ? "DefaultValue" : "ParameterValue";
        // The warning is for a file that gave nothing at all to work on. One whose values are all
        // bad or skipped has its notes listed below and needs no hint.
        if (plan.entries.empty() && plan.bad.empty() && plan.skipped.empty()) {
            cli::PrintWarning("tavikcan",
                              std::string("the file has no ") + values +
                                  (defaults_ ? "" : " (--defaults compares DefaultValue)"));
        }
        std::vector<EntryRead> reads;
        // With nothing to compare no bus is opened, so a file holding only bad values is reported
        // without any hardware. `reads` is then empty, which the loop below allows for, as it
        // counts by `plan.entries`.
        if (!plan.entries.empty()) {
            Session session(common);
            session.Load();
            session.Can().SdoRetryCount(AttemptsFor(retries_));
            session.Connect();
            // Each entry of the plan has one read at the same position, and the loop below relies
            // on it when it takes `reads[i]`. This verb has no --max-size, so the default read
            // limit applies.
            reads =
                ReadWithProgress(session, common, node, DcfCompareReads(plan, kDefaultReadLimit));
        }
        std::vector<DcfDifference> differences;
        // The array is indexed by the numeric value of the kind, and so is `kKindNames` below. A
        // new kind needs room here and a name there, at the matching position, or both are read
        // out of range.
        std::size_t counts[4] = {};  // by DcfDifference::Kind
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            // No result means the two values are equal; anything else is kept, including entries
            // that were not tried, so `differences` is wider than its name suggests.
            if (auto difference = CompareEntry(plan.entries[i], reads[i])) {
                ++counts[static_cast<int>(difference->kind)];
                differences.push_back(std::move(*difference));
            }
        }
        const auto count = [&](DcfDifference::Kind kind) { return counts[static_cast<int>(kind)]; };
        using Kind = DcfDifference::Kind;
        // Not-tried entries count as neither compared nor same, while lacking and unreadable ones
        // do count as compared. Of 10 entries with 2 differing, 1 lacking and 3 not tried, 7 were
        // compared and 4 are the same (10 less the 6 in `differences`).
        const std::size_t compared = plan.entries.size() - count(Kind::kNotTried);
        const std::size_t same = plan.entries.size() - differences.size();
        const auto unanswered = FindUnanswered(reads);
        // The first condition that holds decides. A missing answer ranks highest because the
        // comparison is incomplete, then a bad value in the file, then a difference: a run with
        // both a bad value and a difference returns the usage code.
        const int exitCode = unanswered             ? static_cast<int>(kExitNoAnswer)
                             : !plan.bad.empty()    ? static_cast<int>(kExitUsage)
                             : !differences.empty() ? static_cast<int>(kExitFailure)
                                                    : static_cast<int>(kExitOk);
        static const char* const kKindNames[] = {"differs", "lacking", "unreadable", "not tried"};
        if (common.json) {
            Json document;
            document["node"] = static_cast<int>(node);
            document["file"] = Utf8Text(path_);
            if (edsPath_) {
                document["eds"] = Utf8Text(*edsPath_);
            }
            document["values"] = values;
            Json list = Json::array();
            // The JSON list keeps the entries that were not tried, each with that kind, whereas
            // the text listing drops them and gives their number in one line.
            for (const DcfDifference& difference : differences) {
                const DcfExpected& entry = *difference.entry;
                Json json = Address(entry.index, entry.subindex, entry.name);
                json["kind"] = kKindNames[static_cast<int>(difference.kind)];
                json["file"] = ShownJson(entry.dataType, entry.bytes);
                // Only a differing entry has a node value to show. For the other kinds the key is
                // null, which sets them apart from an entry the node answered with an empty value.
                json["node"] = difference.kind == Kind::kDiffers
                                   ? ShownJson(entry.dataType, difference.node)
                                   : Json(nullptr);
                if (!difference.reason.empty()) {
                    json["reason"] = Utf8Text(difference.reason);
                }
                list.push_back(std::move(json));
            }
            Json bad = Json::array();
            for (const DcfEntryNote& note : plan.bad) {
                bad.push_back(NoteJson(note));
            }
            Json skipped = Json::array();
            for (const DcfEntryNote& note : plan.skipped) {
                skipped.push_back(NoteJson(note));
            }
            document["differences"] = std::move(list);
            document["badValues"] = std::move(bad);
            document["skipped"] = std::move(skipped);
            Json summary;
            summary["compared"] = compared;
            summary["same"] = same;
            summary["differing"] = count(Kind::kDiffers);
            summary["lacking"] = count(Kind::kLacking);
            summary["unreadable"] = count(Kind::kUnreadable);
            summary["notTried"] = count(Kind::kNotTried);
            summary["skipped"] = plan.skipped.size();
            summary["badValues"] = plan.bad.size();
            document["summary"] = std::move(summary);
            document["exitCode"] = exitCode;
            PrintJson(document);
            return exitCode;
        }
        std::cout << "node " << static_cast<int>(node) << " against the " << values << "s of "
                  << file.origin << ": " << plan.entries.size() << " entries\n";
        // In the column of the differences below ("  unreadable ").
        constexpr std::size_t kColumn = 13;
        for (const DcfEntryNote& note : plan.bad) {
            std::cout << NoteLine("bad", note, kColumn) << "\n";
        }
        for (const DcfEntryNote& note : plan.skipped) {
            std::cout << NoteLine("skip", note, kColumn) << "\n";
        }
        for (const DcfDifference& difference : differences) {
            const DcfExpected& entry = *difference.entry;
            if (difference.kind == Kind::kNotTried) {
                continue;  // said at once below
            }
            std::string line = std::string("  ") + kKindNames[static_cast<int>(difference.kind)];
            // As in NoteLine, taking the larger length means the kind is padded and never cut: "
            // differs" has 9 characters and gets four blanks.
            line.resize(std::max<std::size_t>(line.size() + 1, kColumn), ' ');
            line += ObjectName(entry.index, entry.subindex) + NameSuffix(entry.name) + ": ";
            if (difference.kind == Kind::kDiffers) {
                line += "file " + ShownValue(entry.dataType, entry.bytes) + ", node " +
                        ShownValue(entry.dataType, difference.node);
            } else {
                line += Printable(difference.reason);
            }
            std::cout << line << "\n";
        }
        if (unanswered) {
            std::cout << "node " << static_cast<int>(node) << " did not answer: the "
                      << unanswered->notTried << " entries after it were not tried\n";
        }
        // Same, differing, lacking, unreadable and skipped are printed even when they are zero.
        // Not tried and bad values show up only when there are some, so a script that needs every
        // figure should take the JSON.
        std::cout << "same " << same << ", differing " << count(Kind::kDiffers) << ", lacking "
                  << count(Kind::kLacking) << ", unreadable " << count(Kind::kUnreadable)
                  << (count(Kind::kNotTried) != 0
                          ? ", not tried " + std::to_string(count(Kind::kNotTried))
                          : std::string())
                  << ", skipped " << plan.skipped.size()
                  << (plan.bad.empty() ? std::string()
                                       : ", bad values " + std::to_string(plan.bad.size()))
                  << "\n";
        return exitCode;
    }

    // The plan is made and checked first, then the applier works through it and calls Show after
    // each action, and at the end its report gives the totals and the read-back. Text lines appear
    // as the work goes on; the JSON is gathered in members meanwhile and printed once.
    int RunApply(const CommonOptions& common) {
        const std::uint8_t node = ParseNodeId(nodeText_);
        const eds::EdsFile file = ReadDescription(path_, "DCF");
        const DcfPlan plan = PlanDcf(file, node, defaults_);
        // This has to stay ahead of the session: its error message says that nothing was written,
        // which is true only while no connection has been made.
        RefuseOtherNodesFile(file, plan, node);
        // From here on Text and the Show methods depend on these members, so they are set before
        // the first line is printed. Everything is reset rather than assumed empty, as the members
        // outlive the call.
        json_ = common.json;
        document_ = Json();
        document_["node"] = static_cast<int>(node);
        document_["file"] = Utf8Text(path_);
        document_["values"] = defaults_ ? "DefaultValue" : "ParameterValue";
        document_["dryRun"] = dryRun_;
        actions_ = Json::array();
        counts_ = {};
        firstFailure_ = 0;
        if (plan.actions.empty() && plan.skipped.empty()) {
            cli::PrintWarning("tavikcan",
                              std::string("the file has no ") +
                                  (defaults_ ? "DefaultValue" : "ParameterValue") +
                                  (defaults_ ? "" : " (--defaults writes DefaultValue)"));
        }
        Text("node " + std::to_string(node) + ": " + (dryRun_ ? "would write " : "writing ") +
             (defaults_ ? "DefaultValue" : "ParameterValue") + "s of " + file.origin);

        std::unique_ptr<Session> session;
        if (!dryRun_) {
            session = std::make_unique<Session>(common);
            session->Load();
            session->Can().SdoRetryCount(AttemptsFor(retries_));
            session->Connect();
        }
        // Each line as its action is done: a long apply shows how far it has come.
        const DcfApplier applier(session ? &session->Can() : nullptr, node);
        const DcfApplyReport report =
            applier.Apply(plan, [&](const DcfActionResult& result) { Show(result); });
        counts_.written = report.written;
        counts_.skipped = report.skipped;
        counts_.failed = report.failed;
        counts_.differing = report.differences.size();
        // Zero means "no failure" in `firstFailure_`, and the choice of the exit code below tests
        // for just that. Only the first failure sets the code, however many follow.
        firstFailure_ =
            report.firstFailure == Failure::kNone ? 0 : ExitCodeFor(report.firstFailure);
        if (report.notTried != 0) {
            // A node that does not answer one write does not answer the next: each would
            // wait out the time-out.
            Text("node " + std::to_string(node) + " did not answer: the " +
                 std::to_string(report.notTried) + " entries after it were not tried");
            // The key is present only when entries were left untried, so its absence means zero.
            document_["notTried"] = report.notTried;
        }
        Json differences = Json::array();
        ShowDifferences(report, differences);

        // The counters are the same ones in both wordings. In a dry run nothing can fail on the
        // bus, so `failed` is called bad values, and there is no differing count because nothing
        // is read back.
        const std::string summary =
            dryRun_ ? "would write " + std::to_string(counts_.written) + ", skip " +
                          std::to_string(counts_.skipped) + ", bad values " +
                          std::to_string(counts_.failed) + " (dry run: the node was not touched)"
                    : "written " + std::to_string(counts_.written) + ", skipped " +
                          std::to_string(counts_.skipped) + ", failed " +
                          std::to_string(counts_.failed) + ", differing " +
                          std::to_string(counts_.differing);
        // A failed write outranks a differing read-back. With one abort and two differences the
        // abort's code is returned, and the failure exit code stands for "all written, but
        // something reads differently".
        int exitCode = firstFailure_ != 0       ? firstFailure_
                       : counts_.differing != 0 ? static_cast<int>(kExitFailure)
                                                : static_cast<int>(kExitOk);
        if (json_) {
            // Both arrays are moved into the document and are not used after this point; the next
            // RunApply starts them anew.
            document_["actions"] = std::move(actions_);
            document_["differences"] = std::move(differences);
            Json counts;
            counts["written"] = counts_.written;
            counts["skipped"] = counts_.skipped;
            counts["failed"] = counts_.failed;
            counts["differing"] = counts_.differing;
            document_["summary"] = std::move(counts);
            document_["exitCode"] = exitCode;
            PrintJson(document_);
        } else {
            std::cout << summary << "\n";
        }
        return exitCode;
    }

    // A DCF made for another node ([DeviceComissioning] NodeID) that sets COB-IDs as fixed
    // numbers would give this node the other node's identifiers: two nodes would send on
    // the same ones. Refused before anything is written, unless --other-node.
    void RefuseOtherNodesFile(const eds::EdsFile& file, const DcfPlan& plan,
                              std::uint8_t node) const {
        // Three cases pass without a look at the values: a file without commissioning data, one
        // without a NodeID, and one made for this very node. The order of the tests also guards
        // the dereferences here and below.
        if (!file.commissioning || !file.commissioning->node_id ||
            *file.commissioning->node_id == node) {
            return;
        }
        const std::string madeFor = std::to_string(*file.commissioning->node_id);
        const std::vector<const DcfValue*> fixed = FixedIdentifiers(plan);
        if (fixed.empty()) {
            return;  // its identifiers follow $NODEID: they fit any node
        }
        // The override still says on stderr what it lets through, and it comes after the search
        // for fixed identifiers, so --other-node on a harmless file causes no warning.
        if (otherNode_) {
            cli::PrintWarning("tavikcan", file.origin + " was made for node " + madeFor +
                                              "; applying it to node " + std::to_string(node) +
                                              " with its fixed COB-IDs (--other-node)");
            return;
        }
        std::string list;
        // At most three identifiers are spelled out to keep the message readable. Five of them
        // give three entries followed by "and 2 more".
        for (std::size_t i = 0; i < fixed.size() && i < 3; ++i) {
            list += (i == 0 ? "" : ", ") + ObjectName(fixed[i]->index, fixed[i]->subindex) + " = " +
                    ValueText(fixed[i]->dataType, fixed[i]->bytes);
        }
        if (fixed.size() > 3) {
            list += " and " + std::to_string(fixed.size() - 3) + " more";
        }
        // Both callers get here before they change anything: RunApply has no session yet, and
        // RunCompile has not started on OUT. The message includes the line of the NodeID, as that
        // number is one of the two things the user may want to correct.
        throw ToolError(kExitUsage,
                        file.origin + " was made for node " + madeFor +
                            " ([DeviceComissioning] NodeID=" + madeFor + ", line " +
                            std::to_string(file.commissioning->node_id_line) +
                            ") and sets fixed COB-IDs (" + list + "): on node " +
                            std::to_string(node) + " they would be node " + madeFor +
                            "'s identifiers, and two nodes would share them. Nothing was written; "
                            "--other-node applies it all the same");
    }

    // With --json this prints nothing, which keeps stdout to a single document. The Show methods
    // can therefore always do both, print through here and collect their JSON, without asking for
    // the mode themselves.
    void Text(const std::string& line) const {
        if (!json_) {
            std::cout << line << "\n";
        }
    }

    // The callback of the applier, called once per finished action. Each kind fills only its own
    // part of the result (`skip`, `value` or `action`), so a handler must not be called for
    // another kind. There is no default branch: a kind added later would go unshown until it gets
    // a case.
    void Show(const DcfActionResult& result) {
        switch (result.kind) {
            case DcfActionResult::Kind::kSkip:
            case DcfActionResult::Kind::kBad:
                ShowSkip(*result.skip);
                return;
            case DcfActionResult::Kind::kWrite:
                ShowWrite(result);
                return;
            case DcfActionResult::Kind::kPdo:
                ShowPdo(result);
                return;
        }
    }

    void ShowSkip(const DcfSkip& skip) {
        const std::string where = ObjectName(skip.index, skip.subindex);
        if (skip.bad) {
            // The words "bad", "skip", "write" and "FAILED" are each padded to nine characters
            // with their indent, so all entries of the listing start in one column across ShowSkip
            // and ShowWrite.
            Text("  bad    " + where + "  " + Printable(skip.reason) + NameSuffix(skip.name));
        } else {
            Text("  skip   " + where + "  " + skip.reason + NameSuffix(skip.name));
        }
        Json json = Address(skip.index, skip.subindex, skip.name);
        json["action"] = skip.bad ? "bad value" : "skip";
        json["reason"] = Utf8Text(skip.reason);
        actions_.push_back(std::move(json));
    }

    void ShowWrite(const DcfActionResult& result) {
        const DcfValue& value = *result.value;
        const std::string where = ObjectName(value.index, value.subindex);
        const std::string shown = ValueText(value.dataType, value.bytes);
        Json json = Address(value.index, value.subindex, value.name);
        json["action"] = "write";
        json["value"] = ValueJson(value.dataType, value.bytes);
        // A failed write keeps the action "write" in the JSON and gains an "error" key. Whoever
        // reads the document has to look for that key, because the action alone does not tell
        // whether the value arrived.
        if (!result.written) {
            Text("  FAILED " + where + " = " + shown + NameSuffix(value.name) + ": " +
                 result.failure);
            json["error"] = result.failure;
        } else {
            Text("  write  " + where + " = " + shown + NameSuffix(value.name));
        }
        actions_.push_back(std::move(json));
    }

    // A PDO is one action even though it covers several entries of the file and several writes:
    // the JSON gets one object with a list of steps. The count in the heading is of the DCF's
    // entries and can differ from the number of steps, since the procedure adds writes of its own,
    // such as the invalidating one.
    void ShowPdo(const DcfActionResult& result) {
        const DcfAction& action = *result.action;
        const PdoChange& change = *action.pdo;
        Json json;
        json["action"] = "pdo";
        json["pdo"] = change.pdo.Name();
        Text("  " + change.pdo.Name() + " (" + std::to_string(action.pdoValues.size()) +
             " entries, through the PDO procedure)");
        Json steps = Json::array();
        for (const PdoStep& step : result.steps) {
            Text("    " + std::string(1, step.letter) + " " +
                 ObjectName(step.index, step.subindex) + " = " + StepValue(step) + "  " +
                 step.what);
            Json s;
            s["step"] = std::string(1, step.letter);
            s["what"] = step.what;
            s["index"] = "0x" + Hex(step.index, 4);
            s["subindex"] = "0x" + Hex(step.subindex, 2);
            s["value"] = StepValue(step);
            steps.push_back(std::move(s));
        }
        json["steps"] = std::move(steps);
        // Both parts are needed: there may be no outcome at all, and an outcome without `failed`
        // means that the procedure went through. Only the step that failed is reported in detail,
        // together with the state the PDO was left in.
        if (result.outcome && result.outcome->failed) {
            const PdoOutcome& outcome = *result.outcome;
            const PdoStep& step = *outcome.failed;
            const std::string text = "step " + std::string(1, step.letter) + " (" + step.what +
                                     ") " + ObjectName(step.index, step.subindex) + ": " +
                                     outcome.failure + "; " + LeftText(outcome);
            Text("    FAILED " + text);
            json["error"] = text;
            // The three states of LeftText in machine form: true for left invalid, false for left
            // as it was, null for unknown.
            json["leftInvalid"] = outcome.leftInvalid ? Json(*outcome.leftInvalid) : Json(nullptr);
        }
        actions_.push_back(std::move(json));
    }

    // Fills the caller's JSON array and prints the text in the same pass. An entry gets here
    // either because it reads back otherwise or because the read-back itself failed;
    // `difference.read` tells which.
    void ShowDifferences(const DcfApplyReport& report, Json& differences) {
        bool headed = false;
        for (const DcfReadBackDifference& difference : report.differences) {
            const DcfValue& value = *difference.value;
            const std::string read = difference.read ? ValueText(value.dataType, *difference.read)
                                                     : "cannot be read back: " + difference.failure;
            // The heading waits for the first difference, so a run where everything matches prints
            // none.
            if (!headed) {
                Text("read back, differs:");
                headed = true;
            }
            Text("  " + ObjectName(value.index, value.subindex) + NameSuffix(value.name) +
                 ": wrote " + ValueText(value.dataType, value.bytes) + ", reads " +
                 Printable(read));
            Json json = Address(value.index, value.subindex, value.name);
            json["written"] = ValueJson(value.dataType, value.bytes);
            if (difference.read) {
                json["read"] = ValueJson(value.dataType, *difference.read);
            } else {
                // A failed read-back has a null "read" plus an "error", so it cannot be mistaken
                // for an empty value read from the node.
                json["read"] = nullptr;
                json["error"] = read;
            }
            differences.push_back(std::move(json));
        }
    }

    // These four point at subcommands owned by the CLI11 app, so nothing here frees them. They are
    // null until Define has run, and Run dereferences three of them at once.
    CLI::App* apply_ = nullptr;
    CLI::App* save_ = nullptr;
    CLI::App* diff_ = nullptr;
    CLI::App* compile_ = nullptr;
    bool concise_ = false;
    std::optional<std::string> compileNode_;
    std::string outPath_;
    // Kept as text, since the option is bound to a string; each Run method turns it into a number
    // with ParseNodeId. Compile leaves it empty and uses `compileNode_`.
    std::string nodeText_;
    // The direction depends on the verb: a file to read for apply, diff and compile, but the file
    // to write for save. Code shared between the verbs must not assume either.
    std::string path_;
    bool defaults_ = false;
    bool dryRun_ = false;
    bool otherNode_ = false;
    std::int32_t retries_ = 0;
    std::optional<std::string> edsPath_;
    bool domains_ = false;
    // Empty means that --max-size was not given, and RunSave then falls back on
    // `kDefaultReadLimit`.
    std::optional<std::int32_t> maxSize_;

    // The members from here on are the running state of RunApply and are set at its start. The
    // other verbs take the mode from their `common` argument and build their documents in locals,
    // so they must not rely on these.
    bool json_ = false;
    Json document_;
    Json actions_;
    Counts counts_;
    int firstFailure_ = 0;
};

}  // namespace

// The class sits in an unnamed namespace, so this function is the way for other code to obtain the
// command, and it sees only the Command interface. The caller owns the object and must keep it
// until Run is over, as the parsed options are stored in its fields.
std::unique_ptr<Command> MakeDcfCommand() {
    return std::make_unique<DcfCommand>();
}

}  // namespace tavikcan::tool
