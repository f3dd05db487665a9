// Writes one value by SDO, with the library's retries, and says in words why a write
// failed. SdoRetryCount is the largest number of attempts of one transfer (default 2):
// a failed attempt is tried again, and only the last one's failure is raised, as
// TavikCanInteropSdoException when the node answered with a failure (its abort code in
// the Result) or TavikCanInteropException when the driver failed. Each attempt that is
// tried again writes an Error line to the library's logger "TavikCANopen"; this program
// switches that level on and shows the lines on stdout through a sink of its own. The
// master library's SdoFailureText and DriverResultText put the failure in words.
//
//   tavikcan-sdo-write BRIDGE_IP PORT NODE INDEX SUBINDEX VALUE BYTES
//
// INDEX and SUBINDEX in hex (2100 00), VALUE decimal or 0x hex, BYTES 1 to 4. Exit code 0
// when the node took the value, 1 when it did not, 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "example_command_line.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace master = Tavik::Metrology::Can::TavikCan::Master;
namespace logging = Tavik::Metrology::Common::Logging;

namespace {

// Attempts of each transfer: the first one and two more.
constexpr std::int32_t kAttempts = 3;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: tavikcan-sdo-write BRIDGE_IP PORT NODE INDEX SUBINDEX VALUE BYTES\n";
        return 2;
    }
    auto sdo = std::make_shared<interop::TavikCanSdo>();
    try {
        sdo->NodeId(static_cast<std::uint8_t>(example::Number(argv[3], 10, 1, 127, "node id")));
        sdo->Index(static_cast<std::uint32_t>(example::Number(argv[4], 16, 0, 0xFFFF, "index")));
        sdo->SubIndex(
            static_cast<std::uint32_t>(example::Number(argv[5], 16, 0, 0xFF, "subindex")));
        const unsigned long long value = example::Number(argv[6], 0, 0, 0xFFFFFFFF, "value");
        const auto bytes = static_cast<std::int32_t>(example::Number(argv[7], 10, 1, 4, "size"));
        if (value >> (8 * bytes) != 0) {
            throw std::invalid_argument(std::string(argv[6]) + " does not fit in " + argv[7] +
                                        " bytes");
        }
        // CANopen sends numbers little-endian.
        interop::ByteArray data(static_cast<std::size_t>(bytes));
        for (std::int32_t i = 0; i < bytes; ++i) {
            data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        sdo->Data(data);
        sdo->BufferSize(bytes);
        // The value fits 32 bits, checked above.
        std::printf("writing %u (%d bytes) to 0x%04X:%02X of node %u, at most %d attempts\n",
                    static_cast<unsigned>(value), bytes, static_cast<unsigned>(sdo->Index()),
                    static_cast<unsigned>(sdo->SubIndex()), static_cast<unsigned>(sdo->NodeId()),
                    kAttempts);
        std::fflush(stdout);
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-sdo-write: " << e.what() << "\n";
        return 2;
    }

    // The sink runs on the thread that writes the line, here the one of SdoWrite, with no
    // lock of the library held; it must not reconfigure logging. A retry's line spans two
    // lines of text.
    logging::LogManager::SetSink([](const logging::LogEvent& event) {
        std::string text(event.message);
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            text.insert(at + 1, "           ");
        }
        std::cout << "  library: " << text << "\n";
    });
    logging::LogManager::SetLevel("TavikCANopen", logging::LogLevel::Error);

    interop::TavikCanInterface can;
    can.SdoRetryCount(kAttempts);
    try {
        can.Load();  // the open driver, by its default name
        example::ConnectToBridge(can, argv[1], argv[2]);
        int status = 0;
        try {
            can.SdoWrite(sdo);
            std::cout << "written\n";
        } catch (const interop::TavikCanInteropSdoException& error) {
            // Every attempt failed at the node: an abort, or no answer in time.
            std::cout << "not written after " << kAttempts
                      << " attempts: " << master::SdoFailureText(error) << "\n";
            status = 1;
        } catch (const interop::TavikCanInteropException& error) {
            // The driver could not make the transfer (the bridge is gone, say).
            std::cout << "not written: " << error.what() << " ("
                      << master::DriverResultText(error.ErrorCode()) << ")\n";
            status = 1;
        }
        can.Disconnect();
        can.Dispose();
        return status;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-sdo-write: " << e.what() << "\n";  // the bridge's address or port
        return 2;
    } catch (const interop::TavikCanInteropException& e) {
        // A driver call failed (the bridge cannot be reached, say): its result in words.
        std::cerr << "tavikcan-sdo-write: " << e.what() << " ("
                  << master::DriverResultText(e.ErrorCode()) << ")\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-sdo-write: " << e.what() << "\n";
        return 1;
    }
}
