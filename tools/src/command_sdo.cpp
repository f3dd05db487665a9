// `tavikcan sdo read|write`: one object-dictionary entry of one node.
#include <iostream>

#include "commands.h"
#include "eds_names.h"
#include "errors.h"
#include "json_writer.h"
#include "output.h"
#include "sdo_access.h"
#include "session.h"
#include "values.h"

namespace tavikcan::tool {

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
}  // namespace

int RunSdo(const ParsedArguments& args) {
    const auto& pos = args.positionals;
    if (pos.empty())
        throw UsageError("sdo needs read or write");
    bool write = pos[0] == "write";
    if (!write && pos[0] != "read")
        throw UsageError("unknown sdo action '" + pos[0] + "' (read or write)");
    CommonOptions common = ReadCommonOptions(args);
    if (pos.size() < 2)
        throw UsageError("missing NODE");
    std::uint8_t node = ParseNodeId(pos[1]);
    std::optional<EdsNames> eds;
    if (auto file = args.Value("eds"))
        eds = EdsNames::Load(*file);
    std::size_t next = 2;
    Address address = ParseAddress(pos, next, write ? 1 : 0, eds);
    ValueType type = ValueType::Auto;
    if (auto name = args.Value("type")) {
        type = ParseValueType(*name);
    } else if (address.entry) {
        type = ValueTypeFromDataType(address.entry->dataType);
    }
    std::vector<std::uint8_t> value;
    if (write) {
        if (next >= pos.size())
            throw UsageError("missing VALUE");
        value = EncodeValue(type, pos[next++]);
    }
    if (next != pos.size())
        throw UsageError("unexpected argument '" + pos[next] + "'");
    std::int32_t limit = kDefaultReadLimit;
    if (auto text = args.Value("max-size"))
        limit = static_cast<std::int32_t>(ParseInteger(*text, 1, 16 * 1024 * 1024, "max size"));
    std::int32_t retries = 1;
    if (auto text = args.Value("retries"))
        retries = static_cast<std::int32_t>(ParseInteger(*text, 1, 100, "retries"));

    Session session(common);
    session.Load();
    session.Can().SdoRetryCount(retries);
    session.Connect();
    if (write) {
        WriteObject(session.Can(), node, address.index, address.subindex, value);
        if (common.json) {
            Json result;
            result.Set("node", static_cast<int>(node));
            result.Set("index", "0x" + Hex(address.index, 4));
            result.Set("subindex", "0x" + Hex(address.subindex, 2));
            result.Set("written", static_cast<std::uint64_t>(value.size()));
            std::cout << result.Dump() << std::endl;
        } else {
            std::cout << Where(node, address) << ": wrote " << value.size() << " byte(s)\n";
        }
        return kExitOk;
    }
    auto bytes = ReadObject(session.Can(), node, address.index, address.subindex, limit);
    DecodedValue decoded = DecodeValue(type, bytes);
    if (common.json) {
        Json result;
        result.Set("node", static_cast<int>(node));
        result.Set("index", "0x" + Hex(address.index, 4));
        result.Set("subindex", "0x" + Hex(address.subindex, 2));
        if (address.entry && !address.entry->name.empty())
            result.Set("name", address.entry->name);
        result.Set("size", static_cast<std::uint64_t>(bytes.size()));
        result.Set("bytes", HexBytes(bytes));
        result.Set("value", decoded.json);
        std::cout << result.Dump() << std::endl;
    } else {
        std::cout << Where(node, address) << " = " << decoded.text << "\n";
    }
    return kExitOk;
}

}  // namespace tavikcan::tool
