// Embeds the installed simulator with a built-in node and one read from an installed
// sample EDS file (argument 1), then connects to it through the installed library and
// the open driver, loaded under its default name, and reads each node's device type.
#include <tavikcan/open_driver/results.h>
#include <tavikcan/sim/simulator.h>
#include <tavikcan/tavikcan.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace Interop = Tavik::Metrology::Can::TavikCan::Interop;
namespace sim = tavikcan::sim;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sim_consumer EDS-FILE\n";
        return 2;
    }
    try {
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        sim::Simulator simulator(options);
        simulator.AddDefaultNode(5);
        simulator.AddEdsNode(6, argv[1]);
        simulator.Start();
        std::cout << "simulator on 127.0.0.1:" << simulator.Port() << "\n";

        // The open driver takes the bridge's port and bus from these when it connects.
        ::setenv("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator.Port()).c_str(), 1);
        ::setenv("TAVIKCAN_BRIDGE_BUS", options.bus_name.c_str(), 1);

        Interop::TavikCanInterface can;
        can.Load();
        std::cout << "driver " << can.DllVersion()->FileName() << "\n";
        auto bridge = std::make_shared<Interop::TavikCanBridgeAddress>();
        bridge->IPAddress(Interop::ByteArray{127, 0, 0, 1});
        can.Connect(bridge);

        int failures = 0;
        for (std::uint8_t node : {5, 6}) {
            auto sdo = std::make_shared<Interop::TavikCanSdo>();
            sdo->NodeId(node);
            sdo->Index(0x1000);
            sdo->SubIndex(0);
            sdo->BufferSize(4);
            can.SdoRead(sdo);
            const auto& result = sdo->Result();
            if (!result || result->ResultCode() != TAVIKCAN_RESULT_SUCCESS || result->Size() != 4) {
                std::cerr << "node " << int(node) << ": the read of 1000h failed\n";
                ++failures;
                continue;
            }
            const auto& data = sdo->Data();
            const unsigned long type =
                data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned long>(data[3]) << 24;
            char text[16];
            std::snprintf(text, sizeof text, "0x%08lX", type);
            std::cout << "node " << int(node) << " device type " << text << "\n";
        }
        can.Disconnect();
        can.Dispose();
        simulator.Stop();
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
