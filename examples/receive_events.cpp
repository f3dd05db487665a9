// Receives PDOs and emergency messages. The host registers the COB-IDs of the PDOs it
// wants (here the four TPDOs of one node in the predefined connection set), subscribes,
// switches the driver's notifications on and starts the node, whose TPDOs then run.
// Emergencies need no registration: those of every node arrive.
//
// The library calls the subscribers on two threads of its own, "Pdo Receive" and "Emcy
// Receive", one message at a time and in the order they came. While a subscriber runs,
// the next message of its kind waits, so it should return quickly; a PDO subscriber must
// not call TransmitPdo or RequestPdo. The ones here only hand what they got to the main
// thread, which prints it.
//
//   tavikcan-receive-events BRIDGE_IP PORT NODE [SECONDS]
//
// Ends once 5 PDOs and an emergency came, or after SECONDS (default 10); exit code 0 when
// they came, 1 when not, 2 for a bad command line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "example_command_line.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// What the subscribers hand over, as lines of text: filled on the dispatcher threads,
// emptied on the main one. The lock is held for a moment only, never while printing, so
// that a slow terminal never holds up a dispatcher thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<bool, std::string>> lines;  // (a PDO, the text)

    void Put(bool pdo, std::string text) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(pdo, std::move(text));
        }
        arrived.notify_one();
    }
    // What came, once something came or `deadline` passed.
    std::deque<std::pair<bool, std::string>> Take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_until(lock, deadline, [this] { return !lines.empty(); });
        return std::exchange(lines, {});
    }
};

std::string Describe(const interop::TavikCanEmergency& emcy) {
    char text[128];
    if (emcy.ErrorType() == TAVIKCAN_EMCY_TYPE_BUS_ERROR) {
        // No node sent it: the bridge reports an error frame of its CAN controller.
        std::snprintf(text, sizeof text, "bus error: the bridge reports error class 0x%X",
                      static_cast<unsigned>(emcy.BridgeError()));
    } else {
        std::snprintf(
            text, sizeof text, "emergency of node %u: error code 0x%04X, error register 0x%02X",
            static_cast<unsigned>(emcy.NodeId()), static_cast<unsigned>(emcy.ErrorCode()) & 0xFFFFu,
            static_cast<unsigned>(emcy.ErrorRegister()));
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: tavikcan-receive-events BRIDGE_IP PORT NODE [SECONDS]\n";
        return 2;
    }
    // Declared before the interface, so that it outlives the dispatcher threads that the
    // interface's disposal stops.
    Inbox inbox;
    interop::TavikCanInterface can;
    try {
        const auto id = static_cast<std::uint8_t>(example::Number(argv[3], 10, 1, 127, "node id"));
        const auto seconds = argc == 5 ? example::Number(argv[4], 10, 1, 86400, "time in s") : 10;
        can.Load();  // the open driver, by its default name
        example::ConnectToBridge(can, argv[1], argv[2]);
        for (std::uint32_t tpdo = 0; tpdo < 4; ++tpdo) {
            auto pdo = std::make_shared<interop::TavikCanPdo>();
            pdo->CobId(0x180 + 0x100 * tpdo + id);
            can.RegisterPdo(pdo);
        }
        can.RegisterEvents(
            // On "Pdo Receive". A null PDO was announced but gone before the library
            // fetched it (the driver's buffer overflowed: PdoOverrunCount counts those).
            [&inbox](std::shared_ptr<interop::TavikCanPdo> pdo) {
                if (pdo) {
                    inbox.Put(true, "PDO " + pdo->ToString());
                }
            },
            // On "Emcy Receive".
            [&inbox](std::shared_ptr<interop::TavikCanEmergency> emcy) {
                inbox.Put(false, Describe(*emcy));
            });
        can.RegisterApiEvents(true);
        can.SetNodeState(id, TAVIKCAN_NMT_START);
        std::cout << "node " << int{id} << " started; waiting at most " << seconds << " s"
                  << std::endl;

        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(static_cast<long long>(seconds));
        int pdos = 0, emergencies = 0;
        while ((pdos < 5 || emergencies < 1) && std::chrono::steady_clock::now() < deadline) {
            for (const auto& [pdo, text] : inbox.Take(deadline)) {
                ++(pdo ? pdos : emergencies);
                std::cout << text << "\n";
            }
        }

        // Back to pre-operational, where its TPDOs stop; then no more notifications.
        can.SetNodeState(id, TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL);
        can.RegisterApiEvents(false);
        can.UnregisterPdos();
        std::cout << "received PDOs: " << pdos << ", emergencies: " << emergencies << "\n";
        can.Disconnect();
        can.Dispose();
        return pdos >= 5 && emergencies >= 1 ? 0 : 1;
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-receive-events: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        // A failed driver call raises TavikCanInteropException: its message ends in the
        // driver's result, which tavikcan/open_driver/results.h names (-12: no connection).
        std::cerr << "tavikcan-receive-events: " << e.what() << "\n";
        return 1;
    }
}
