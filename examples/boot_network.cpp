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
// Exit code 0 when no mandatory slave failed, 1 when one did (or the bridge failed), 2 for
// a bad command line or a network file that cannot be used.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "example_command_line.h"
#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/network_file.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace master = Tavik::Metrology::Can::TavikCan::Master;

namespace {

// "io (node 5)"; "node 9" for a node the network does not list.
std::string Slave(const std::string& name, std::uint8_t nodeId) {
    const std::string node = "node " + std::to_string(nodeId);
    return name.empty() ? node : name + " (" + node + ")";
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
        // A MasterError that names the place:
        // "net.yml:12: key `motor.node_id`: node id 5 is given to `pump` too (line 3)"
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
        example::SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS",
                                std::to_string(network.master.sdoTimeout));
    }
    interop::TavikCanInterface can;
    try {
        can.Load();  // the open driver, by its default name
        example::ConnectToBridge(can, argv[1], argv[2]);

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
            if (slave.result == master::SlaveBootResult::kUnlisted) {
                // Heard on the bus, but not in the file: left alone, and no failure.
                std::cout << ", error " << slave.letter << ": " << slave.detail;
            } else if (slave.result == master::SlaveBootResult::kFailed) {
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
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-boot-network: " << e.what() << "\n";  // the bridge's address or port
        return 2;
    } catch (const interop::TavikCanInteropException& e) {
        // A driver call failed (the bridge cannot be reached, say): its result in words.
        std::cerr << "tavikcan-boot-network: " << e.what() << " ("
                  << master::DriverResultText(e.ErrorCode()) << ")\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-boot-network: " << e.what() << "\n";
        return 1;
    }
}
