// `tavikcan sdo read|write`: one object-dictionary entry of one node, as a typed value
// or, with --file, as the bytes of a file (a domain: firmware, a parameter set).
#include <iostream>
#include <sstream>

#include "arguments.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "output.h"
#include "progress_bar.h"
#include "progress_text.h"
#include "retries.h"
#include "session.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/master/typed_value.h"
#include "tavikcan/open_driver/results.h"
#include "value_files.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// Largest --max-size. The host's buffer grows to what the node announces (sdo_access.h),
// never to the limit alone.
constexpr std::int32_t kLargestReadLimit = 1 << 30;

// The words --type takes: those of the master library's list.
std::vector<std::string> ValueTypeNames() {
    // Splits the list at white space, so the choices offered for --type come from the same text as
    // its help and need no second list here. The loop ends when no further word can be extracted.
    std::vector<std::string> names;
    std::istringstream list(ValueTypeList());
    for (std::string name; list >> name;) {
        names.push_back(name);
    }
    return names;
}

// The entry a command works on. The subindex stays 0 when the user gives none. The EDS entry is
// set only when an EDS file was loaded and has a match; it supplies the name for messages and the
// data type when --type is absent, so users of it must test it first.
struct Address {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::optional<EdsEntry> entry;
};

// Takes "1018:02", "1018 02" or, with an EDS file, a name; consumes the positionals used.
Address ParseAddress(const std::vector<std::string>& pos, std::size_t& next,
                     std::size_t valuesAfter, const std::optional<EdsNames>& eds) {
    // On return, next points at the first word not used for the address; Run takes the value from
    // there and rejects what is left over. valuesAfter is the number of words that must remain for
    // the value: 1 for a write without --file, otherwise 0.
    if (next >= pos.size())
        throw UsageError("missing INDEX");
    const std::string& first = pos[next++];
    Address address;
    auto colon = first.find(':');
    std::string indexText = first.substr(0, colon);
    // Only the part before a colon decides between number and name. A name made up solely of
    // hexadecimal digits, such as "feed", therefore counts as an index even with an EDS file,
    // while "Manufacturer device name" does not. Without an EDS file everything goes to the number
    // parser.
    bool isHex = !indexText.empty() &&
                 indexText.find_first_not_of("0123456789abcdefABCDEFxX") == std::string::npos;
    if (!isHex && eds) {
        // Looks up the whole word, colon included, and takes both index and subindex from the
        // entry, so a word after a name is never read as a subindex.
        auto entry = eds->FindByName(first);
        if (!entry)
            throw UsageError("no entry named '" + first + "' in the EDS file");
        address.index = entry->index;
        address.subindex = entry->subindex;
        address.entry = entry;
        return address;
    }
    // The upper bounds given to ParseUnsigned match the field widths, so the casts to 16 and 8
    // bits lose nothing.
    address.index = static_cast<std::uint16_t>(ParseUnsigned(indexText, 0xFFFF, "index", true));
    // A separate subindex is taken only when more words remain than the value needs. For a write,
    // "6200 1 0xA5" leaves two words after the index, so 1 is the subindex and 0xA5 the value;
    // "6200 0xA5" leaves one, so it is the value and the subindex stays 0. For a read, "1018 2"
    // takes 2 as the subindex because nothing has to remain.
    if (colon != std::string::npos) {
        address.subindex = static_cast<std::uint8_t>(
            ParseUnsigned(first.substr(colon + 1), 0xFF, "subindex", true));
    } else if (pos.size() - next > valuesAfter) {
        address.subindex =
            static_cast<std::uint8_t>(ParseUnsigned(pos[next++], 0xFF, "subindex", true));
    }
    // A numeric address gets its EDS entry as well, so name and data type are available whichever
    // way the entry was given.
    if (eds)
        address.entry = eds->Find(address.index, address.subindex);
    return address;
}

// The common start of result lines and error texts: node, index and subindex, then the EDS name in
// parentheses when there is a non-empty one.
std::string Where(std::uint8_t node, const Address& a) {
    std::string text =
        "node " + std::to_string(node) + " 0x" + Hex(a.index, 4) + ":" + Hex(a.subindex, 2);
    if (a.entry && !a.entry->name.empty())
        text += " (" + a.entry->name + ")";
    return text;
}

// Carries out one transfer, read or write, per run. Define binds the options of both subcommands
// to the same fields, and Run interprets them in stages: address, type, value, leftover words,
// then local files, and only after that the connection. Arguments that contradict each other are
// thus refused before the bus is touched. A write ends after its report; a read goes on either to
// the output file or through CheckSize and DecodeValue to a printed value.
class SdoCommand final : public Command {
  public:
    SdoCommand() : Command("sdo", "read or write an object-dictionary entry") {}

    std::string Details() const override {
        return "INDEX and SUB are hexadecimal (1018:02, 0x1018 2); with --eds an entry may also "
               "be named (\"Manufacturer device name\"). NODE is 1..127. Reads guess the type "
               "unless --type "
               "or the EDS file gives it; writes need a type. Negative numbers are values; a VALUE "
               "that starts with '-' but is no number (\"-inf\") goes after \"--\".\n\n"
               "--type must fit the object: a read of a 2-byte object as u32 is refused "
               "(exit 2).\n\n"
               "--file PATH takes the whole file as the value (write) or puts the value into "
               "it (read), byte for byte and without a type: a domain such as firmware or a "
               "parameter set. --file - is standard input (write) or standard output (read: "
               "then the line that sums up goes to stderr, and --json does not go with it). A "
               "read with --file takes objects up to 16 MiB unless --max-size says otherwise, "
               "and writes PATH only once the whole object has arrived (a failed read leaves "
               "PATH as it was). A regular file there is replaced whole, keeping its mode (and "
               "owner where allowed); a symbolic link is followed and stays; a FIFO, a device "
               "(/dev/null) or a socket is written as it is, opened only once the value is "
               "there; a folder is refused. The host's buffer grows to the size the node "
               "announces, up to --max-size, so a large limit costs nothing for a small "
               "object. When stderr is a "
               "terminal and the driver tells the progress (the open driver does), a transfer "
               "that lasts longer than a second shows a progress bar there: bytes done and in "
               "all, rate and time left.\n\n"
               "Examples:\n"
               "  tavikcan sdo read 5 1008\n"
               "  tavikcan sdo write 5 6200:01 0xA5 --type u8\n"
               "  tavikcan sdo write 5 1F50:01 --file firmware.bin\n"
               "  tavikcan sdo read 5 2000 --file buffer.bin --max-size 65536\n"
               "  tavikcan sdo read 5 2000 --file - | xxd";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        read_ = app.add_subcommand("read", "read an entry and show its value");
        write_ = app.add_subcommand("write", "write a value to an entry");
        // Each subcommand repeats the full Details text, so a change there shows up in the help of
        // both.
        help.SetDescription(read_, "Read an entry and show its value.\n\n" + Details() +
                                       "\n\nWith --json, one JSON document on stdout.");
        help.SetDescription(write_, "Write a value to an entry.\n\n" + Details() +
                                        "\n\nWith --json, one JSON document on stdout.");
        help.SetUsage(&app, "read|write NODE INDEX[:SUB] [SUB] [VALUE | --file PATH] [OPTIONS]");
        help.SetUsage(read_, "NODE INDEX[:SUB] [SUB] [--file PATH] [OPTIONS]");
        help.SetUsage(write_, "NODE INDEX[:SUB] [SUB] (VALUE | --file PATH) [OPTIONS]");
        // NODE, INDEX, the trailing words and the shared options are bound to the same members in
        // both passes, so Run reads one set of fields and needs write_ only to tell the direction.
        for (CLI::App* leaf : {read_, write_}) {
            const bool write = leaf == write_;
            // The check runs ParseNodeId only to reject a bad id while the command line is parsed;
            // its result is dropped, and Run parses the text again for the number.
            leaf->add_option("NODE", nodeText_, "node id, 1..127")
                ->required()
                ->type_name("")
                ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
            leaf->add_option("INDEX", indexText_,
                             "the entry: INDEX[:SUB] in hexadecimal, or its name from the --eds "
                             "file")
                ->required()
                ->type_name("");
            if (write) {
                // [SUB] VALUE, or [SUB] alone with --file: not required (Run says what is
                // missing), but at least one word once given, so that a VALUE after "--"
                // stays this command's.
                leaf->add_option("VALUE", rest_,
                                 "the value to write, after SUB when that is given apart")
                    ->type_name("")
                    ->expected(1, 2);
            } else {
                // At most one word, since a read has no value: the word can only be a subindex.
                leaf->add_option("SUB", rest_, "the subindex, when not given as INDEX:SUB")
                    ->type_name("")
                    ->expected(0, 1);
            }
            // ParseValueType serves as the check here, and Run calls it again for the type itself.
            // The listed choices come from the same library list.
            cli::SetChoices(cli::AddText(*leaf, "--type", typeName_, "TYPE",
                                         std::string("value type: ") + ValueTypeList(),
                                         [](const std::string& text) { ParseValueType(text); }),
                            ValueTypeNames());
            cli::AddText(*leaf, "--eds", edsPath_, "FILE",
                         "EDS file of the node: names and data types of its entries");
            AddRetriesOption(*leaf, retries_,
                             "more attempts after a failed transfer (default 0: one attempt)");
        }
        // Defined once per subcommand because the help differs, yet both store into filePath_; the
        // direction decides whether it names the source or the destination.
        cli::AddText(*write_, "--file", filePath_, "PATH",
                     "write the whole file as the value (- for standard input; no VALUE, no "
                     "--type)");
        cli::AddText(*read_, "--file", filePath_, "PATH",
                     "put the value into the file, byte for byte (replaces a regular file; - "
                     "for standard output; no --type)");
        // Belongs to read alone. The lower bound of 1 keeps the limit positive, which OverrunText
        // relies on when it converts the limit to an unsigned type.
        cli::AddInteger(*read_, "--max-size", maxSize_, 1, kLargestReadLimit, "N",
                        "largest entry the read takes, in bytes (default " +
                            std::to_string(kDefaultReadLimit) + ", with --file " +
                            std::to_string(kFileReadLimit) + ")");
    }

    int Run(const CommonOptions& common) override {
        const bool write = write_->parsed();
        const std::uint8_t node = ParseNodeId(nodeText_);
        std::optional<EdsNames> eds;
        if (edsPath_)
            eds = EdsNames::Load(*edsPath_);
        // Puts INDEX and the trailing words back into one list, since only ParseAddress can tell
        // whether the second word is a subindex or already the value.
        std::vector<std::string> entry{indexText_};
        entry.insert(entry.end(), rest_.begin(), rest_.end());
        std::size_t next = 0;
        // With --file the value is not on the command line, so no word is held back: "1F50 1
        // --file firmware.bin" makes 1 the subindex.
        Address address = ParseAddress(entry, next, write && !filePath_ ? 1 : 0, eds);
        if (filePath_ && typeName_) {
            throw UsageError(
                "--file moves the file's bytes as they are; --type does not go "
                "with it");
        }
        // An explicit --type wins over the data type from the EDS file; with neither, the type
        // stays Auto. CheckSize depends on this order when it takes a set typeName_ to mean that
        // the user chose the type.
        ValueType type = ValueType::Auto;
        if (typeName_) {
            type = ParseValueType(*typeName_);
        } else if (address.entry) {
            type = ValueTypeFromDataType(address.entry->dataType);
        }
        std::vector<std::uint8_t> value;
        if (write && !filePath_) {
            // Encoding happens before any connection, so a value that does not suit its type ends
            // the command without a transfer.
            if (next >= entry.size())
                throw UsageError("VALUE is required (or --file PATH)");
            value = EncodeValue(type, entry[next++]);
        }
        // Every word must be used by now. In a write of "6200:01 5 0xA5", the colon gives the
        // subindex, 5 becomes the value and 0xA5 is reported as unexpected. With --file, a
        // leftover word in a write is most likely a value, hence the separate message.
        if (next != entry.size()) {
            if (filePath_ && write)
                throw UsageError("a VALUE ('" + entry[next] + "') and --file do not go together");
            throw UsageError("unexpected argument '" + entry[next] + "'");
        }
        // Both would write to stdout and mix the object's bytes with the JSON document. A write
        // with --file - only reads standard input, so --json may go with it.
        if (!write && filePath_ && *filePath_ == kStandardStream && common.json) {
            throw UsageError(
                "--file - puts the value on stdout, where --json puts its document; "
                "give --file a path, or leave out --json");
        }
        // Files first: a missing input or an output that cannot be made ends the command
        // before it connects, and long before a transfer would have run for nothing.
        if (write && filePath_)
            value = ReadWholeFile(*filePath_);
        // Filled only for a read with --file. Whether it holds something later decides between
        // storing the raw bytes and decoding them.
        std::optional<ValueOutput> output;
        if (!write && filePath_)
            output.emplace(*filePath_);

        Session session(common);
        session.Load();
        // Set after Load and before Connect, so it is in place before the transfer below starts.
        session.Can().SdoRetryCount(AttemptsFor(retries_));
        session.Connect();
        // Created after Connect because it needs the session's bridge, which is dereferenced here
        // without a test.
        const SdoProgressSource progress(session.DriverPath(), *session.Bridge());
        // The callback keeps a reference to progress, so progress must outlive the bar. Being
        // declared first, it is destroyed last, also when a transfer throws; keep the two in this
        // order.
        ProgressBar bar(ProgressBarWanted({StderrIsTerminal(), progress.Available(), common.trace}),
                        [&progress, node] { return progress.Poll(node); });
        if (write) {
            WriteObject(session.Can(), node, address.index, address.subindex, value);
            // Reached only if WriteObject did not throw, so neither the finished bar nor the
            // report below appears for a failed write. The size is that of the encoded value or of
            // the file: 0xA5 as u8 counts as 1 byte.
            bar.Finish(true, value.size());
            if (common.json) {
                Json result = Identify(node, address);
                result["written"] = value.size();
                if (filePath_)
                    result["file"] = Utf8Text(*filePath_);
                PrintJson(result);
            } else {
                std::cout << Where(node, address) << ": wrote " << value.size() << " byte(s)"
                          << (!filePath_                      ? std::string()
                              : *filePath_ == kStandardStream ? " from standard input"
                                                              : " from " + *filePath_)
                          << "\n";
            }
            return kExitOk;
        }
        // An explicit --max-size applies in both modes. Otherwise --file selects its own default,
        // because a domain can be far larger than a single value.
        const std::int32_t limit =
            maxSize_.value_or(filePath_ ? kFileReadLimit : kDefaultReadLimit);
        std::vector<std::uint8_t> bytes;
        try {
            bytes =
                ReadObject(session.Can(), node, address.index, address.subindex, limit, &progress);
        } catch (const TavikCanInteropSdoException& e) {
            // The driver stops a read that overruns the buffer with an abort to the node;
            // what the user has to change is the host's buffer, not the node.
            if (e.Result() && e.Result()->ResultCode() == TAVIKCAN_RESULT_BUFFER_OVERRUN) {
                // The bar is ended as unsuccessful before the error leaves this block, so it is
                // closed by the time the message is reported.
                bar.Finish(false);
                throw ToolError(kExitFailure, OverrunText(node, address, limit, progress));
            }
            throw;
        }
        bar.Finish(true, bytes.size());
        if (output) {
            // The only place where the received bytes are handed to the output. A failed read
            // leaves by an exception before this point, and the reports below are printed only
            // after Commit has returned.
            output->Commit(bytes);
            if (common.json) {
                Json result = Identify(node, address);
                if (address.entry && !address.entry->name.empty())
                    result["name"] = Utf8Text(address.entry->name);
                result["size"] = bytes.size();
                result["file"] = Utf8Text(*filePath_);
                PrintJson(result);
            } else if (output->GetKind() == ValueOutput::Kind::kStandardOutput) {
                std::cerr << Where(node, address) << ": read " << bytes.size()
                          << " byte(s) to standard output\n";
            } else {
                std::cout << Where(node, address) << ": read " << bytes.size() << " byte(s) into "
                          << *filePath_ << "\n";
            }
            return kExitOk;
        }
        // Runs before decoding and printing: a size that conflicts with --type throws, so no value
        // is shown, while one that conflicts with the EDS type only warns and goes on.
        CheckSize(node, address, type, bytes.size());
        const DecodedValue decoded = DecodeValue(type, bytes);
        if (common.json) {
            Json result = Identify(node, address);
            if (address.entry && !address.entry->name.empty())
                result["name"] = Utf8Text(address.entry->name);
            result["size"] = bytes.size();
            result["bytes"] = HexBytes(bytes);
            // Reports the type the decoder settled on, which need not be the one passed in, for
            // instance when that was Auto.
            result["type"] = ValueTypeName(decoded.type);
            result["value"] = DecodedJson(decoded);
            PrintJson(result);
        } else {
            std::cout << Where(node, address) << " = " << decoded.text << "\n";
        }
        return kExitOk;
    }

  private:
    // A type of fixed size that is not the object's would show something the node does
    // not hold (2 bytes as a u32): refused when the user gave it, a warning when the EDS
    // file did (the bytes are shown as they are).
    void CheckSize(std::uint8_t node, const Address& address, ValueType type,
                   std::size_t size) const {
        // A size of 0 stands for a type without a fixed length, which fits any object.
        const std::size_t expected = ValueTypeSize(type);
        if (expected == 0 || expected == size)
            return;
        const std::string holds = Where(node, address) + " holds " + std::to_string(size) +
                                  (size == 1 ? " byte" : " bytes");
        // Names both sizes: a 2-byte object read with --type u32 gives "holds 2 bytes; u32 takes
        // 4" and the usage exit code, since the remedy is another option.
        if (typeName_) {
            throw ToolError(kExitUsage, holds + "; " + ValueTypeName(type) + " takes " +
                                            std::to_string(expected));
        }
        cli::PrintWarning("tavikcan", holds + ", but the EDS file gives it " +
                                          std::to_string(expected) +
                                          " bytes; shown as the bytes it holds");
    }

    // Why a read overran: the object's size when the driver told it, and for --file
    // that the file was left alone.
    std::string OverrunText(std::uint8_t node, const Address& address, std::int32_t limit,
                            const SdoProgressSource& progress) const {
        // Without --file there is no output to mention, so the text gives only the address and the
        // limit that was exceeded.
        if (!filePath_) {
            return Where(node, address) +
                   ": the object is larger than the host's buffer "
                   "(--max-size " +
                   std::to_string(limit) + ")";
        }
        const auto last = progress.Last(node);
        // The announced total is quoted only when it is known and really exceeds the limit;
        // otherwise the sentence would contradict itself. With a limit of 65536, a total of 70000
        // is named, while a missing total or one of 0 gives the general wording.
        const std::string size =
            last && last->total > static_cast<std::uint64_t>(limit)
                ? "the object holds " + std::to_string(last->total) + " bytes, more than"
                : "the object is larger than";
        return Where(node, address) + ": " + size + " the read limit of " + std::to_string(limit) +
               " bytes (raise it with --max-size); '" + *filePath_ + "' was not written";
    }

    // The keys common to every JSON result of this command; callers add their own to the returned
    // object. Index and subindex are strings with a 0x prefix, as in the text output, while the
    // node is a number.
    static Json Identify(std::uint8_t node, const Address& address) {
        Json result;
        result["node"] = static_cast<int>(node);
        result["index"] = "0x" + Hex(address.index, 4);
        result["subindex"] = "0x" + Hex(address.subindex, 2);
        return result;
    }

    // Both are set in Define and owned by the CLI app, so Define must have run, and the app must
    // still exist, when Run asks write_ whether it was parsed.
    CLI::App* read_ = nullptr;
    CLI::App* write_ = nullptr;
    std::string nodeText_;
    std::string indexText_;
    std::vector<std::string> rest_;  // SUB (read); [SUB] VALUE (write)
    std::optional<std::string> typeName_;
    std::optional<std::string> edsPath_;
    // When set, the value moves as raw bytes: no type is allowed, no VALUE is expected, and a read
    // gets a different default limit.
    std::optional<std::string> filePath_;
    std::int32_t retries_ = 0;
    // Empty means that no limit was given, which lets Run choose the default by whether --file is
    // present.
    std::optional<std::int32_t> maxSize_;
};

}  // namespace

std::unique_ptr<Command> MakeSdoCommand() {
    return std::make_unique<SdoCommand>();
}

}  // namespace tavikcan::tool
