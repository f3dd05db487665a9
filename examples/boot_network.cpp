// Boots a whole network as a network file describes it (CiA 302-2), with the master
// library: ReadNetworkFile reads the YAML file and each slave's DCF, and NetworkBoot::Run
// checks, configures and starts every slave, all of them at once, each on a thread of
// its own, then reports per slave. The progress callback runs on those threads, several
// at once, so it takes a lock of its own around the output; it must not call the
// NetworkBoot. A slave's failure is in its report (its error letter and the reason);
// Run raises only when the boot cannot go on (the bridge is gone).
//
//   tavikcan-boot-network BRIDGE_IP PORT NETWORK_FILE
//
// Exit code 0 when no mandatory slave failed, 1 when one did, 2 for a network file that
// cannot be used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/network_file.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace master = Tavik::Metrology::Can::TavikCan::Master;

namespace {

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Connects to the bridge at IP:PORT. The open driver takes the TCP port from its
// environment (drivers/open/README.md) and ignores a value it cannot use, so the port is
// checked here.
void ConnectToBridge(interop::TavikCanInterface& can, const std::string& ip,
                     const std::string& port) {
    unsigned a = 0, b = 0, c = 0, d = 0, number = 0;
    char rest = 0;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255) {
        throw std::invalid_argument("'" + ip + "' is no IPv4 address");
    }
    if (std::sscanf(port.c_str(), "%u%c", &number, &rest) != 1 || number < 1 || number > 65535) {
        throw std::invalid_argument("'" + port + "' is no TCP port");
    }
    SetEnvironment("TAVIKCAN_BRIDGE_PORT", port);
    auto address = std::make_shared<interop::TavikCanBridgeAddress>();
    address->IPAddress(
        interop::ByteArray{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)});
    can.Connect(address);
}

std::string Slave(const std::string& name, std::uint8_t nodeId) {
    return name + " (node " + std::to_string(nodeId) + ")";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tavikcan-boot-network BRIDGE_IP PORT NETWORK_FILE\n";
        return 2;
    }
    master::NetworkDescription network;
    try {
        network = master::ReadNetworkFile(argv[3]);
    } catch (const std::exception& e) {
        // A MasterError naming the place: "net.yml:12: key `motor.node_id`: node id 5 is given to
        // `pump` too (line 3)"
        std::cerr << "tavikcan-boot-network: " << e.what() << "\n";
        return 2;
    }
    for (const std::string& warning : network.warnings) {
        std::cout << "warning: " << warning << "\n";
    }
    std::cout << network.slaves.size() << " slaves in " << argv[3] << "\n";

    // The boot's SDO answer time-out is the driver's, which reads it when a transfer
    // starts: the file's sdo_timeout, unless the user has set one.
    if (std::getenv("TAVIKCAN_SDO_TIMEOUT_MS") == nullptr) {
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", std::to_string(network.master.sdoTimeout));
    }
    interop::TavikCanInterface can;
    try {
        can.Load();  // the open driver, by its default name
        ConnectToBridge(can, argv[1], argv[2]);

        // The boot is done with the interface before the host disconnects it.
        master::BootReport report;
        {
            std::mutex output;
            master::NetworkBoot boot(can, network);
            report = boot.Run({}, [&output](const master::BootProgress& progress) {
                const std::lock_guard<std::mutex> lock(output);
                std::cout << "  " << Slave(progress.name, progress.nodeId) << ": "
                          << master::BootStepName(progress.step)
                          << (progress.detail.empty() ? "" : ", " + progress.detail) << "\n";
            });
        }
        for (const master::SlaveBootReport& slave : report.slaves) {
            std::cout << Slave(slave.name, slave.nodeId) << ": "
                      << master::SlaveBootResultName(slave.result);
            if (slave.result == master::SlaveBootResult::kFailed) {
                std::cout << " (" << (slave.mandatory ? "mandatory" : "optional") << "), error "
                          << slave.letter << " at " << master::BootStepName(slave.failedStep)
                          << ": " << slave.detail;
            } else if (slave.result == master::SlaveBootResult::kBooted) {
                std::cout << ", " << slave.entriesWritten << " entries written"
                          << (slave.started ? ", started" : "");
            }
            std::cout << ", " << slave.duration.count() << " ms\n";
        }
        std::cout << (report.Succeeded() ? "network booted" : "network NOT booted") << " in "
                  << report.duration.count() << " ms\n";
        can.Disconnect();
        can.Dispose();
        return report.Succeeded() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-boot-network: " << e.what() << "\n";
        return 1;
    }
}
