// `tavikcan sdo read|write`: one object-dictionary entry of one node.
#include <iostream>

#include "arguments.h"
#include "command.h"
#include "eds_names.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "sdo_access.h"
#include "session.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/open_driver/results.h"
#include "values.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {
struct Address {
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    std::optional<EdsEntry> entry;
};

// Takes "1018:02", "1018 02" or, with an EDS file, a name; consumes the positionals used.
Address ParseAddress(const std::vector<std::string>& pos, std::size_t& next,
                     std::size_t valuesAfter, const std::optional<EdsNames>& eds) {
    if (next >= pos.size())
        throw UsageError("missing INDEX");
    const std::string& first = pos[next++];
    Address address;
    auto colon = first.find(':');
    std::string indexText = first.substr(0, colon);
    bool isHex = !indexText.empty() &&
                 indexText.find_first_not_of("0123456789abcdefABCDEFxX") == std::string::npos;
    if (!isHex && eds) {
        auto entry = eds->FindByName(first);
        if (!entry)
            throw UsageError("no entry named '" + first + "' in the EDS file");
        address.index = entry->index;
        address.subindex = entry->subindex;
        address.entry = entry;
        return address;
    }
    address.index = static_cast<std::uint16_t>(ParseUnsigned(indexText, 0xFFFF, "index", true));
    if (colon != std::string::npos) {
        address.subindex = static_cast<std::uint8_t>(
            ParseUnsigned(first.substr(colon + 1), 0xFF, "subindex", true));
    } else if (pos.size() - next > valuesAfter) {
        address.subindex =
            static_cast<std::uint8_t>(ParseUnsigned(pos[next++], 0xFF, "subindex", true));
    }
    if (eds)
        address.entry = eds->Find(address.index, address.subindex);
    return address;
}

std::string Where(std::uint8_t node, const Address& a) {
    std::string text =
        "node " + std::to_string(node) + " 0x" + Hex(a.index, 4) + ":" + Hex(a.subindex, 2);
    if (a.entry && !a.entry->name.empty())
        text += " (" + a.entry->name + ")";
    return text;
}

class SdoCommand final : public Command {
  public:
    SdoCommand() : Command("sdo", "read or write an object-dictionary entry") {}

    std::string Details() const override {
        return "INDEX and SUB are hexadecimal (1018:02, 0x1018 2); with --eds an entry may also "
               "be named (\"Device Name\"). NODE is 1..127. Reads guess the type unless --type "
               "or the EDS file gives it; writes need a type. Negative numbers are values; a VALUE "
               "that starts with '-' but is no number (\"-inf\") goes after \"--\".";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        read_ = app.add_subcommand("read", "read an entry and show its value");
        write_ = app.add_subcommand("write", "write a value to an entry");
        help.SetDescription(read_, "Read an entry and show its value.\n\n" + Details() +
                                       "\n\nWith --json, one JSON document on stdout.");
        help.SetDescription(write_, "Write a value to an entry.\n\n" + Details() +
                                        "\n\nWith --json, one JSON document on stdout.");
        help.SetUsage(&app, "read|write NODE INDEX[:SUB] [SUB] [VALUE] [OPTIONS]");
        help.SetUsage(read_, "NODE INDEX[:SUB] [SUB] [OPTIONS]");
        help.SetUsage(write_, "NODE INDEX[:SUB] [SUB] VALUE [OPTIONS]");
        for (CLI::App* leaf : {read_, write_}) {
            const bool write = leaf == write_;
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
                // [SUB] VALUE: required, so that a VALUE after "--" stays this command's.
                leaf->add_option("VALUE", rest_,
                                 "the value to write, after SUB when that is given apart")
                    ->required()
                    ->type_name("")
                    ->expected(1, 2);
            } else {
                leaf->add_option("SUB", rest_, "the subindex, when not given as INDEX:SUB")
                    ->type_name("")
                    ->expected(0, 1);
            }
            cli::AddText(*leaf, "--type", typeName_, "TYPE",
                         std::string("value type: ") + ValueTypeList(),
                         [](const std::string& text) { ParseValueType(text); });
            cli::AddText(*leaf, "--eds", edsPath_, "FILE",
                         "EDS file of the node: names and data types of its entries");
            cli::AddInteger(*leaf, "--retries", retries_, 1, 100, "N",
                            "attempts of one transfer (default 1)");
        }
        cli::AddInteger(*read_, "--max-size", maxSize_, 1, 16 * 1024 * 1024, "N",
                        "largest entry the read takes, in bytes: the host's buffer (default " +
                            std::to_string(kDefaultReadLimit) + ")");
    }

    int Run(const CommonOptions& common) override {
        const bool write = write_->parsed();
        const std::uint8_t node = ParseNodeId(nodeText_);
        std::optional<EdsNames> eds;
        if (edsPath_)
            eds = EdsNames::Load(*edsPath_);
        std::vector<std::string> entry{indexText_};
        entry.insert(entry.end(), rest_.begin(), rest_.end());
        std::size_t next = 0;
        Address address = ParseAddress(entry, next, write ? 1 : 0, eds);
        ValueType type = ValueType::Auto;
        if (typeName_) {
            type = ParseValueType(*typeName_);
        } else if (address.entry) {
            type = ValueTypeFromDataType(address.entry->dataType);
        }
        std::vector<std::uint8_t> value;
        if (write) {
            if (next >= entry.size())
                throw UsageError("missing VALUE");
            value = EncodeValue(type, entry[next++]);
        }
        if (next != entry.size())
            throw UsageError("unexpected argument '" + entry[next] + "'");

        Session session(common);
        session.Load();
        session.Can().SdoRetryCount(retries_);
        session.Connect();
        if (write) {
            WriteObject(session.Can(), node, address.index, address.subindex, value);
            if (common.json) {
                Json result = Identify(node, address);
                result["written"] = value.size();
                PrintJson(result);
            } else {
                std::cout << Where(node, address) << ": wrote " << value.size() << " byte(s)\n";
            }
            return kExitOk;
        }
        std::vector<std::uint8_t> bytes;
        try {
            bytes = ReadObject(session.Can(), node, address.index, address.subindex, maxSize_);
        } catch (const TavikCanInteropSdoException& e) {
            // The driver stops a read that overruns the buffer with an abort to the node;
            // what the user has to change is the host's buffer, not the node.
            if (e.Result() && e.Result()->ResultCode() == TAVIKCAN_RESULT_BUFFER_OVERRUN) {
                throw ToolError(kExitFailure, Where(node, address) +
                                                  ": the object is larger than the host's "
                                                  "buffer (--max-size " +
                                                  std::to_string(maxSize_) + ")");
            }
            throw;
        }
        const DecodedValue decoded = DecodeValue(type, bytes);
        if (common.json) {
            Json result = Identify(node, address);
            if (address.entry && !address.entry->name.empty())
                result["name"] = Utf8Text(address.entry->name);
            result["size"] = bytes.size();
            result["bytes"] = HexBytes(bytes);
            result["type"] = ValueTypeName(decoded.type);
            result["value"] = decoded.json;
            PrintJson(result);
        } else {
            std::cout << Where(node, address) << " = " << decoded.text << "\n";
        }
        return kExitOk;
    }

  private:
    static Json Identify(std::uint8_t node, const Address& address) {
        Json result;
        result["node"] = static_cast<int>(node);
        result["index"] = "0x" + Hex(address.index, 4);
        result["subindex"] = "0x" + Hex(address.subindex, 2);
        return result;
    }

    CLI::App* read_ = nullptr;
    CLI::App* write_ = nullptr;
    std::string nodeText_;
    std::string indexText_;
    std::vector<std::string> rest_;  // SUB (read); [SUB] VALUE (write)
    std::optional<std::string> typeName_;
    std::optional<std::string> edsPath_;
    std::int32_t retries_ = 1;
    std::int32_t maxSize_ = kDefaultReadLimit;
};

}  // namespace

std::unique_ptr<Command> MakeSdoCommand() {
    return std::make_unique<SdoCommand>();
}

}  // namespace tavikcan::tool
