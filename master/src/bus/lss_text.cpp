/*
 * Decodes LSS frames, the layer setting services of CiA 305, into a summary and fields. The first
 * byte selects the command from one of two tables, since requests and answers share some command
 * numbers with different contents. The table gives a name and the number of bytes the command's
 * fields take, and a shorter frame stops there with a problem. Only then do the master or slave
 * decoders index into the payload, so they rely on that check and make none themselves.
 */
#include "bus/lss_text.h"

#include <string>

#include "bus/bus_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

namespace {

// The four parts of an LSS address, as fastscan's LSSSub and LSSNext number them.
const char* AddressPartName(unsigned part) {
    static const char* const kNames[4] = {"vendor id", "product code", "revision number",
                                          "serial number"};
    // Null for numbers above 3: fastscan takes them straight from the frame, so its caller has to
    // test the result.
    return part < 4 ? kNames[part] : nullptr;
}

const char* AddressPartKey(unsigned part) {
    static const char* const kKeys[4] = {"vendorId", "productCode", "revisionNumber",
                                         "serialNumber"};
    // No range check: the callers derive `part` from the case labels 0x40..0x43 and 0x5A..0x5D,
    // which give 0..3.
    return kKeys[part];
}

// CiA 305's bit timing table 0, in kbit/s; 0 for reserved, -1 for automatic detection.
int BitRateOfIndex(std::uint8_t index) {
    static const int kRates[10] = {1000, 800, 500, 250, 125, 0, 50, 20, 10, -1};
    // Indexes from 10 up count as reserved too; index 3 gives 250, index 5 gives 0.
    return index < 10 ? kRates[index] : 0;
}

struct Command {
    const char* name;       // nullptr: not defined for this direction
    // The specifier is byte 0, so a 32-bit field brings this to 5. The decoders index up to this
    // count unchecked: a new read there needs a larger count here.
    std::size_t needs = 1;  // the bytes its fields take, command specifier included
};

Command MasterCommand(std::uint8_t cs) {
    switch (cs) {
        case 0x04:
            return {"switch state global", 2};
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43:
            return {"switch state selective", 5};
        case 0x11:
            return {"configure node id", 2};
        case 0x13:
            return {"configure bit timing", 3};
        case 0x15:
            return {"activate bit timing", 3};
        case 0x17:
            return {"store configuration", 1};
        case 0x5A:
            return {"inquire vendor id", 1};
        case 0x5B:
            return {"inquire product code", 1};
        case 0x5C:
            return {"inquire revision number", 1};
        case 0x5D:
            return {"inquire serial number", 1};
        case 0x5E:
            return {"inquire node id", 1};
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
            return {"identify remote slave", 5};
        case 0x4C:
            return {"identify non-configured remote slave", 1};
        case 0x51:
            // Four bytes of number, then bit checked, sub and next fill the whole frame.
            return {"fastscan", 8};
        default:
            // The null name makes DecodeLss report an unknown command before `needs` is used.
            return {nullptr};
    }
}

Command SlaveCommand(std::uint8_t cs) {
    switch (cs) {
        case 0x44:
            return {"answer to switch state selective", 1};
        case 0x11:
            // Error code and specific error follow the specifier, so the answer needs 3 bytes
            // where the request needs 2.
            return {"answer to configure node id", 3};
        case 0x13:
            return {"answer to configure bit timing", 3};
        case 0x17:
            return {"answer to store configuration", 3};
        case 0x5A:
            return {"answer to inquire vendor id", 5};
        case 0x5B:
            return {"answer to inquire product code", 5};
        case 0x5C:
            return {"answer to inquire revision number", 5};
        case 0x5D:
            return {"answer to inquire serial number", 5};
        case 0x5E:
            return {"answer to inquire node id", 2};
        case 0x4F:
            return {"answer to identify remote slave or fastscan", 1};
        case 0x50:
            return {"answer to identify non-configured remote slave", 1};
        default:
            return {nullptr};
    }
}

std::uint32_t Number32(std::span<const std::uint8_t> bytes) {
    // Needs at least 5 bytes, which the counts of the commands that use it ensure. 40 34 12 00 00
    // gives 0x00001234.
    return static_cast<std::uint32_t>(LittleEndian(bytes.subspan(1, 4)));
}

std::string NodeIdText(std::uint8_t id) {
    // Tested before the range, which 255 would also fail.
    if (id == 0xFF) {
        return "0xFF (unconfigured)";
    }
    std::string text = std::to_string(id);
    if (id == 0 || id > 127) {
        text += " (out of range)";
    }
    return text;
}

// Expects `bytes` to hold what MasterCommand asks for `cs`, and a summary that already has the
// command's name; the branches continue that text.
void DecodeMaster(DecodedFrame& decoded, std::uint8_t cs, std::span<const std::uint8_t> bytes) {
    std::string& summary = decoded.summary;
    switch (cs) {
        case 0x04: {
            const std::uint8_t mode = bytes[1];
            const char* name = mode == 0 ? "waiting" : mode == 1 ? "configuration" : nullptr;
            summary += ": " + (name != nullptr ? std::string(name) : "mode " + Hex(mode, 2));
            AddText(decoded, "mode", name != nullptr ? name : "unknown");
            if (name == nullptr) {
                AddProblem(decoded, "modes are 0 (waiting) and 1 (configuration)");
            }
            return;
        }
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: {
            // 0x40 to 0x43 map onto parts 0 to 3: 0x42 is 2, the revision number.
            const unsigned part = cs - 0x40u;
            const std::uint32_t value = Number32(bytes);
            summary += ": " + std::string(AddressPartName(part)) + " " + Hex(value, 8);
            AddUnsigned(decoded, AddressPartKey(part), value);
            return;
        }
        case 0x46:
        case 0x47:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B: {
            // Six parts rather than four, since revision and serial number each come as a low and
            // a high limit: 0x49 gives 3, "revision number high".
            static const char* const kParts[6] = {"vendor id",           "product code",
                                                  "revision number low", "revision number high",
                                                  "serial number low",   "serial number high"};
            static const char* const kKeys[6] = {"vendorId",          "productCode",
                                                 "revisionNumberLow", "revisionNumberHigh",
                                                 "serialNumberLow",   "serialNumberHigh"};
            const unsigned part = cs - 0x46u;
            const std::uint32_t value = Number32(bytes);
            summary += ": " + std::string(kParts[part]) + " " + Hex(value, 8);
            AddUnsigned(decoded, kKeys[part], value);
            return;
        }
        case 0x11:
            summary += " " + NodeIdText(bytes[1]);
            AddUnsigned(decoded, "nodeId", bytes[1]);
            return;
        case 0x13: {
            const std::uint8_t table = bytes[1];
            const std::uint8_t index = bytes[2];
            AddUnsigned(decoded, "tableSelector", table);
            AddUnsigned(decoded, "tableIndex", index);
            // Rates are known here for table 0 only; other tables show their raw numbers.
            if (table != 0) {
                summary += ": table " + std::to_string(table) + ", index " + std::to_string(index);
                return;
            }
            // Three outcomes: above 0 a rate (index 4 is 125 kbit/s), below 0 automatic detection,
            // and 0 a reserved or too large index, which becomes a problem.
            const int rate = BitRateOfIndex(index);
            if (rate > 0) {
                summary += ": " + std::to_string(rate) + " kbit/s";
                AddUnsigned(decoded, "bitRate", static_cast<unsigned>(rate));
            } else if (rate < 0) {
                summary += ": automatic bit rate detection";
            } else {
                summary += ": index " + std::to_string(index);
                AddProblem(decoded, "table 0 has no bit rate at index " + std::to_string(index));
            }
            return;
        }
        case 0x15: {
            // Bytes 1 and 2, low byte first: E8 03 is 1000 ms.
            const auto delay = static_cast<unsigned>(LittleEndian(bytes.subspan(1, 2)));
            summary += ", switch delay " + std::to_string(delay) + " ms";
            AddUnsigned(decoded, "switchDelay", delay);
            return;
        }
        case 0x51: {
            const std::uint32_t id = Number32(bytes);
            const std::uint8_t bitChecked = bytes[5];
            const std::uint8_t sub = bytes[6];
            const std::uint8_t next = bytes[7];
            AddUnsigned(decoded, "idNumber", id);
            AddUnsigned(decoded, "bitChecked", bitChecked);
            // In a reset the sub and next bytes are not evaluated, so returning here avoids
            // problems about their values.
            if (bitChecked == 0x80) {
                summary += ": reset, every unconfigured slave answers";
                return;
            }
            const char* subName = AddressPartName(sub);
            const char* nextName = AddressPartName(next);
            AddText(decoded, "lssSub", subName != nullptr ? subName : "unknown");
            AddText(decoded, "lssNext", nextName != nullptr ? nextName : "unknown");
            summary += ": " + std::string(subName != nullptr ? subName : "part " + Hex(sub, 2)) +
                       " " + Hex(id, 8);
            // Fastscan settles the number from bit 31 down, so 28 means that bits 31 to 28 are
            // compared.
            if (bitChecked <= 31) {
                summary += ", bits 31.." + std::to_string(bitChecked) + " checked";
            } else {
                summary += ", bit checked " + std::to_string(bitChecked);
            }
            summary +=
                ", next " + std::string(nextName != nullptr ? nextName : "part " + Hex(next, 2));
            if (subName == nullptr || nextName == nullptr || bitChecked > 31) {
                AddProblem(decoded,
                           "LSSSub and LSSNext are 0..3, BitChecked 0..31 or 0x80 (reset)");
            }
            return;
        }
        // Commands without fields of their own, such as 0x17 and the inquiries, are complete with
        // their name.
        default:
            return;
    }
}

// 0 and 0xFF mean the same for every command; other numbers depend on it: 1 is a node id out of
// range for 0x11 but an unsupported bit rate for 0x13. "" means no known text, and DecodeSlave
// then writes "unknown error".
std::string ErrorText(std::uint8_t cs, std::uint8_t error) {
    if (error == 0) {
        return "done";
    }
    if (error == 0xFF) {
        return "implementation-specific error";
    }
    if (cs == 0x11 && error == 1) {
        return "node id out of range";
    }
    if (cs == 0x13 && error == 1) {
        return "bit rate not supported";
    }
    if (cs == 0x17 && error == 1) {
        return "storing not supported";
    }
    if (cs == 0x17 && error == 2) {
        return "storage media access error";
    }
    return "";
}

void DecodeSlave(DecodedFrame& decoded, std::uint8_t cs, std::span<const std::uint8_t> bytes) {
    std::string& summary = decoded.summary;
    switch (cs) {
        case 0x11:
        case 0x13:
        case 0x17: {
            // The three configuration answers share one layout: error code in byte 1, specific
            // error in byte 2.
            const std::uint8_t error = bytes[1];
            const std::string text = ErrorText(cs, error);
            AddUnsigned(decoded, "errorCode", error);
            AddText(decoded, "errorText", text.empty() ? "unknown error" : text);
            if (error == 0) {
                summary += ": done";
            } else {
                summary += ": error " + std::to_string(error) + " (" +
                           (text.empty() ? "unknown error" : text) + ")";
            }
            // Byte 2 is shown only with 0xFF, the one code that gives it a meaning.
            if (error == 0xFF) {
                summary += ", specific error " + Hex(bytes[2], 2);
                AddUnsigned(decoded, "specificError", bytes[2]);
            }
            return;
        }
        case 0x5A:
        case 0x5B:
        case 0x5C:
        case 0x5D: {
            const unsigned part = cs - 0x5Au;
            const std::uint32_t value = Number32(bytes);
            summary += ": " + std::string(AddressPartName(part)) + " " + Hex(value, 8);
            AddUnsigned(decoded, AddressPartKey(part), value);
            return;
        }
        case 0x5E:
            summary += ": node id " + NodeIdText(bytes[1]);
            AddUnsigned(decoded, "nodeId", bytes[1]);
            return;
        default:
            return;
    }
}

}  // namespace

// The caller supplies the direction, as the same first byte can be a request or an answer: 0x5A
// asks for the vendor id with 1 byte and answers with 5.
DecodedFrame DecodeLss(const BusFrame& frame, bool fromMaster) {
    if (frame.remote) {
        return UnexpectedRemote(frame, Service::kLss, "LSS");
    }
    DecodedFrame decoded;
    decoded.service = Service::kLss;
    const auto bytes = Payload(frame);
    AddText(decoded, "direction", fromMaster ? "master to slave" : "slave to master");
    // Has to come before bytes[0] is read.
    if (bytes.empty()) {
        decoded.summary = fromMaster ? "LSS request without data" : "LSS answer without data";
        AddProblem(decoded, "LSS frames have 8 bytes");
        return decoded;
    }
    const std::uint8_t cs = bytes[0];
    const Command command = fromMaster ? MasterCommand(cs) : SlaveCommand(cs);
    AddUnsigned(decoded, "commandSpecifier", cs);
    if (command.name == nullptr) {
        decoded.summary = std::string(fromMaster ? "LSS unknown request " : "LSS unknown answer ") +
                          Hex(cs, 2) + ": " + HexBytes(bytes.subspan(1));
        AddText(decoded, "command", "unknown");
        AddProblem(decoded, std::string("CiA 305 defines no ") +
                                (fromMaster ? "request " : "answer ") + Hex(cs, 2));
        return decoded;
    }
    decoded.summary = std::string("LSS ") + command.name;
    AddText(decoded, "command", command.name);
    // Name and specifier are kept, but no field is decoded: an answer to 0x5A with 3 bytes stops
    // here, since Number32 would read past the end.
    if (bytes.size() < command.needs) {
        AddProblem(decoded, "too short: " + ByteCount(bytes.size()) + ", it needs " +
                                std::to_string(command.needs) + " (LSS frames have 8)");
        return decoded;
    }
    if (fromMaster) {
        DecodeMaster(decoded, cs, bytes);
    } else {
        DecodeSlave(decoded, cs, bytes);
    }
    // Long enough for its fields yet not a full frame: a 5-byte vendor id answer is decoded and
    // still noted.
    if (bytes.size() < 8) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", LSS frames have 8");
    }
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
