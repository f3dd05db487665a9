// What the master library's tests against a node share: the embedded simulator with node
// 6 made from the I/O EDS, and the open driver connected to it, SDO answers awaited
// 300 ms, once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "tavikcan/master/sdo_access.h"
#include "tavikcan/sim/simulator.h"
#include "tavikcan/tavikcan.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace Tavik::Metrology::Can::TavikCan::Master::test {

inline const std::string kIoEds = std::string(TAVIKCAN_SIM_EDS_DIR) + "/io_device_401.eds";

class MasterNodeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::tavikcan::sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        simulator = std::make_unique<::tavikcan::sim::Simulator>(options);
        simulator->AddEdsNode(6, kIoEds);
        simulator->Start();
        // Each test runs in a process of its own: the driver reads these at Load.
        SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator->Port()));
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "300");
        can.Load();
        can.SdoRetryCount(1);
        auto address = std::make_shared<Interop::TavikCanBridgeAddress>();
        const std::uint8_t loopback[] = {127, 0, 0, 1};
        address->IPAddress(Interop::ByteArray::CopyOf(std::span<const std::uint8_t>(loopback)));
        can.Connect(address);
    }

    void TearDown() override {
        SetTransferRunner({});
        if (can.IsConnected()) {
            can.Disconnect();
        }
        can.Dispose();
    }

    static void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        setenv(name, value.c_str(), 1);
#endif
    }

    std::unique_ptr<::tavikcan::sim::Simulator> simulator;
    Interop::TavikCanInterface can;
};

}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
