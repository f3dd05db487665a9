// A bridge simulator with CANopen nodes on loopback, and the open driver loaded
// afresh for each test, pointed at that simulator through its environment variables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_under_test.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/sim/simulator.h"

namespace open_driver_test {

namespace sim = tavikcan::sim;

inline CAN_IPADDR Loopback() {
    return CAN_IPADDR{{127, 0, 0, 1}};
}

// Every frame of the bus, in bus order. Shared with the simulator's observer, which
// may still run briefly after it is removed.
struct FrameLog {
    // Guards frames: the observer appends to it while a test may be copying it through BusFrames.
    std::mutex mutex;
    std::vector<sim::CanFrame> frames;
};

// Gives each test its own simulator and driver. SetUp starts the default pair; a test that needs
// other options or nodes calls StartSimulator again, which replaces both.
class SimulatorTest : public ::testing::Test {
  protected:
    // Nodes 5 and 6 (default I/O devices); no beacon unless a test asks for one.
    void SetUp() override { StartSimulator(DefaultOptions(), {5, 6}); }
    // The driver is unloaded while the simulator still runs, and only then is the simulator
    // stopped. The list names more variables than StartSimulator sets, so that a value set by one
    // test does not leak into the next test of the same process. A variable that a new test sets
    // belongs in this list too.
    void TearDown() override {
        driver_.Unload();
        if (simulator_) {
            simulator_->Stop();
        }
        for (const char* name :
             {"TAVIKCAN_BRIDGE_PORT", "TAVIKCAN_BRIDGE_BUS", "TAVIKCAN_SDO_TIMEOUT_MS",
              "TAVIKCAN_SDO_BLOCK_MIN", "TAVIKCAN_DISCOVERY_PORT", "TAVIKCAN_DISCOVERY_MS",
              "TAVIKCAN_DISCOVERY_BIND"}) {
            ClearEnvironment(name);
        }
    }

    static sim::SimulatorOptions DefaultOptions() {
        sim::SimulatorOptions options;
        // Port 0 leaves the choice of a free port to the system, so the real number has to be read
        // from Port() after Start().
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        options.bus_name = "can0";
        return options;
    }

    void StartSimulator(const sim::SimulatorOptions& options,
                        const std::vector<std::uint8_t>& nodes) {
        driver_.Unload();
        if (simulator_) {
            simulator_->Stop();
        }
        // The assignment destroys the old simulator only after the new one is built, which is why
        // the old one is stopped explicitly above.
        simulator_ = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t id : nodes) {
            simulator_->AddDefaultNode(id);
        }
        // Each start gets a new log. The observer holds its own shared pointer, so a late call
        // from a replaced simulator still writes to the old log and cannot mix its frames into
        // this one.
        frameLog_ = std::make_shared<FrameLog>();
        simulator_->AddFrameObserver([log = frameLog_](const sim::CanFrame& frame) {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->frames.push_back(frame);
        });
        simulator_->Start();
        SetEnvironment("TAVIKCAN_BRIDGE_PORT", std::to_string(simulator_->Port()));
        SetEnvironment("TAVIKCAN_BRIDGE_BUS", options.bus_name);
        // Every start sets this again, so a test that wants another time-out must set it after
        // StartSimulator has run.
        SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", "300");
        std::string error;
        // A failed assertion returns from this function only. In SetUp it keeps the test body from
        // running, but a test that calls StartSimulator itself carries on unless it checks for the
        // failure.
        ASSERT_TRUE(driver_.Load(error)) << error;
    }

    // Returns a copy made under the lock, so the caller can walk it while the bus goes on; later
    // frames need another call.
    std::vector<sim::CanFrame> BusFrames() {
        std::lock_guard<std::mutex> lock(frameLog_->mutex);
        return frameLog_->frames;
    }

    const EntryPoints& Api() const { return driver_.Api(); }
    sim::Simulator& Sim() { return *simulator_; }
    sim::Node Node(std::uint8_t id) { return simulator_->GetNode(id); }

    std::int32_t Connect() { return Api().Connect(Loopback()); }

    // Reads an object into a vector; the record comes back through `result`.
    std::vector<std::uint8_t> Read(std::uint8_t node, std::uint16_t index, std::uint8_t sub,
                                   std::int32_t capacity, CAN_SDORESULT& result,
                                   std::int32_t* call = nullptr) {
        // The filler makes bytes that the driver left unwritten differ from zeros.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity), 0xCC);
        result = CAN_SDORESULT{};
        std::int32_t r = Api().SDORead(node, index, sub, buffer.data(), capacity, &result);
        // A caller that passes `call` gets the return code unchecked and must judge it; without
        // it, anything but success fails the test.
        if (call != nullptr) {
            *call = r;
        } else {
            EXPECT_EQ(r, TAVIKCAN_RESULT_SUCCESS);
        }
        // The reported size is clamped to the buffer: with capacity 4, a size of 10 yields 4 bytes
        // and a size of -1 yields none. Tests of the size itself must look at result.size.
        std::size_t size = result.size < 0 ? 0 : static_cast<std::size_t>(result.size);
        buffer.resize(std::min(size, buffer.size()));
        return buffer;
    }

    // Checks only the return code of the call; the resultCode in the returned record is left to
    // the caller.
    CAN_SDORESULT Write(std::uint8_t node, std::uint16_t index, std::uint8_t sub,
                        std::vector<std::uint8_t> data) {
        CAN_SDORESULT result{};
        EXPECT_EQ(Api().SDOWrite(node, index, sub, data.data(),
                                 static_cast<std::int32_t>(data.size()), &result),
                  TAVIKCAN_RESULT_SUCCESS);
        return result;
    }

    DriverLibrary driver_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::shared_ptr<FrameLog> frameLog_;
};

}  // namespace open_driver_test
