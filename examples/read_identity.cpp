// Reads a node's identity with the client library alone: its device type (0x1000), its
// name (0x1008, long enough for a segmented transfer) and the four entries of the
// identity object (0x1018:01..04). Shows SdoRead: the host says how many bytes it takes
// (BufferSize), the answer lands in the TavikCanSdo's Data and Result, and an entry the
// node refuses raises TavikCanInteropSdoException with the node's abort code, while the
// other entries are still read. (The master library's ReadNodeIdentity does all of this
// in one call.)
//
//   tavikcan-read-identity BRIDGE_IP PORT NODE
//
// Exit code 0 when the device type was read, 1 otherwise, 2 for a bad command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "example_command_line.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The bytes of one entry, at most `size` of them; none when the node refused it or did
// not answer (said on stdout). A failure of the bridge itself (TavikCanInteropException)
// is left to the caller: no other entry could be read either.
std::optional<std::vector<std::uint8_t>> Read(interop::TavikCanInterface& can, std::uint8_t node,
                                              std::uint16_t index, std::uint8_t subindex,
                                              std::int32_t size, const char* label) {
    auto sdo = std::make_shared<interop::TavikCanSdo>();
    sdo->NodeId(node);
    sdo->Index(index);
    sdo->SubIndex(subindex);
    sdo->BufferSize(size);
    try {
        can.SdoRead(sdo);
    } catch (const interop::TavikCanInteropSdoException& error) {
        std::cout << label << "not read: result " << error.Result()->ResultCode() << ", abort "
                  << Hex(error.Result()->AbortCode()) << "\n";
        return std::nullopt;
    }
    // Data holds BufferSize bytes; the first Result()->Size() of them came from the node.
    const interop::ByteArray& data = sdo->Data();
    const auto received = std::min<std::size_t>(data.size(), sdo->Result()->Size());
    return std::vector<std::uint8_t>(data.begin(), data.begin() + received);
}

// An unsigned entry of up to 4 bytes, little-endian as CANopen sends it.
std::optional<std::uint32_t> ReadNumber(interop::TavikCanInterface& can, std::uint8_t node,
                                        std::uint16_t index, std::uint8_t subindex,
                                        const char* label) {
    const auto bytes = Read(can, node, index, subindex, 4, label);
    if (!bytes) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = bytes->size(); i-- > 0;) {
        value = value << 8 | (*bytes)[i];
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tavikcan-read-identity BRIDGE_IP PORT NODE\n";
        return 2;
    }
    interop::TavikCanInterface can;
    try {
        const auto id = static_cast<std::uint8_t>(example::Number(argv[3], 10, 1, 127, "node id"));
        can.Load();  // the open driver, by its default name
        example::ConnectToBridge(can, argv[1], argv[2]);
        std::cout << "node " << int{id} << " of the bridge " << argv[1] << ":" << argv[2] << "\n";

        const auto deviceType = ReadNumber(can, id, 0x1000, 0, "device type    ");
        if (deviceType) {
            // The low 16 bits name the CiA device profile.
            std::cout << "device type    " << Hex(*deviceType) << " (CiA " << (*deviceType & 0xFFFF)
                      << ")\n";
        }
        // A VISIBLE_STRING: the buffer bounds what is read (a longer name fails with the
        // open driver's buffer overrun result); some nodes pad it with NULs.
        if (auto name = Read(can, id, 0x1008, 0, 64, "device name    ")) {
            std::string text(name->begin(), name->end());
            text.erase(text.find_last_not_of('\0') + 1);
            std::cout << "device name    " << text << "\n";
        }
        const char* const labels[] = {"vendor id      ", "product code   ", "revision       ",
                                      "serial number  "};
        for (std::uint8_t sub = 1; sub <= 4; ++sub) {
            if (const auto value = ReadNumber(can, id, 0x1018, sub, labels[sub - 1])) {
                std::cout << labels[sub - 1] << Hex(*value) << "\n";
            }
        }
        can.Disconnect();
        can.Dispose();
        return deviceType ? 0 : 1;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-read-identity: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        // A failed driver call raises TavikCanInteropException: its message ends in the
        // driver's result, which tavikcan/open_driver/results.h names (-12: no connection).
        std::cerr << "tavikcan-read-identity: " << e.what() << "\n";
        return 1;
    }
}
