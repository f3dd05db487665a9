// Receives PDOs and emergency messages. The host registers the COB-IDs it wants (here
// the four TPDOs of one node in the predefined connection set), subscribes, switches the
// driver's notifications on and starts the node, whose TPDOs then run.
//
// The library calls the subscribers on two threads of its own, "Pdo Receive" and "Emcy
// Receive", one message at a time and in the order they came. While a subscriber runs,
// the next message of its kind waits, so it should return quickly; a PDO subscriber must
// not call TransmitPdo or RequestPdo. The ones here only hand what they got to the main
// thread, which prints it.
//
//   tavikcan-receive-events BRIDGE_IP PORT NODE [PDOS [EMERGENCIES [SECONDS]]]
//
// Ends once PDOS PDOs (default 5) and EMERGENCIES emergencies (default 1) came, or after
// SECONDS (default 10); exit code 0 when they came, 1 when not, 2 for a bad command line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

namespace {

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
#ifdef _WIN32
    _putenv_s("TAVIKCAN_BRIDGE_PORT", port.c_str());
#else
    setenv("TAVIKCAN_BRIDGE_PORT", port.c_str(), 1);
#endif
    auto address = std::make_shared<interop::TavikCanBridgeAddress>();
    address->IPAddress(
        interop::ByteArray{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                           static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)});
    can.Connect(address);
}

// What the subscribers hand over: filled on the dispatcher threads, emptied on the main one.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    int pdos = 0;
    int emergencies = 0;

    void Put(std::string line, bool pdo) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
            ++(pdo ? pdos : emergencies);
        }
        arrived.notify_one();
    }
};

std::string Describe(const interop::TavikCanEmergency& emcy) {
    char text[128];
    if (emcy.ErrorType() == TAVIKCAN_EMCY_TYPE_BUS_ERROR) {
        // No node sent it: the bridge reports an error frame of its CAN controller.
        std::snprintf(text, sizeof text, "bus error: the bridge reports error class 0x%X",
                      static_cast<unsigned>(emcy.BridgeError()));
        return text;
    }
    std::snprintf(
        text, sizeof text, "emergency of node %u: error code 0x%04X, error register 0x%02X",
        static_cast<unsigned>(emcy.NodeId()), static_cast<unsigned>(emcy.ErrorCode()) & 0xFFFFu,
        static_cast<unsigned>(emcy.ErrorRegister()));
    return text;
}

int Argument(int argc, char** argv, int position, int fallback, int highest) {
    if (argc <= position) {
        return fallback;
    }
    int value = 0;
    char rest = 0;
    if (std::sscanf(argv[position], "%d%c", &value, &rest) != 1 || value < 0 || value > highest) {
        throw std::invalid_argument(std::string("'") + argv[position] + "' is out of range");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    int node = 0, pdosWanted = 0, emergenciesWanted = 0, seconds = 0;
    try {
        if (argc < 4 || argc > 7) {
            throw std::invalid_argument(
                "usage: tavikcan-receive-events BRIDGE_IP PORT NODE [PDOS [EMERGENCIES "
                "[SECONDS]]]");
        }
        node = Argument(argc, argv, 3, 0, 127);
        pdosWanted = Argument(argc, argv, 4, 5, 1000000);
        emergenciesWanted = Argument(argc, argv, 5, 1, 1000000);
        seconds = Argument(argc, argv, 6, 10, 86400);
        if (node == 0) {
            throw std::invalid_argument("the node id is 1 to 127");
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "tavikcan-receive-events: " << e.what() << "\n";
        return 2;
    }
    const auto id = static_cast<std::uint8_t>(node);

    // Declared before the interface, so that it outlives the dispatcher threads that the
    // interface's disposal stops.
    Inbox inbox;
    interop::TavikCanInterface can;
    try {
        can.Load();  // the open driver, by its default name
        ConnectToBridge(can, argv[1], argv[2]);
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
                    inbox.Put("PDO " + pdo->ToString(), true);
                }
            },
            // On "Emcy Receive".
            [&inbox](std::shared_ptr<interop::TavikCanEmergency> emcy) {
                inbox.Put(Describe(*emcy), false);
            });
        can.RegisterApiEvents(true);
        can.SetNodeState(id, TAVIKCAN_NMT_START);
        std::cout << "node " << node << " started; waiting for PDOs: " << pdosWanted
                  << ", emergencies: " << emergenciesWanted << ", at most " << seconds << " s\n";
        std::cout.flush();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool complete = false;
        std::unique_lock<std::mutex> lock(inbox.mutex);
        while (true) {
            while (!inbox.lines.empty()) {
                std::cout << inbox.lines.front() << "\n";
                inbox.lines.pop_front();
            }
            complete = inbox.pdos >= pdosWanted && inbox.emergencies >= emergenciesWanted;
            if (complete || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            inbox.arrived.wait_until(lock, deadline);
        }
        const int pdos = inbox.pdos;
        const int emergencies = inbox.emergencies;
        lock.unlock();

        // Back to pre-operational, where its TPDOs stop; then no more notifications.
        can.SetNodeState(id, TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL);
        can.RegisterApiEvents(false);
        can.UnregisterPdos();
        std::cout << "received PDOs: " << pdos << ", emergencies: " << emergencies << "\n";
        can.Disconnect();
        can.Dispose();
        return complete ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "tavikcan-receive-events: " << e.what() << "\n";
        return 1;
    }
}
