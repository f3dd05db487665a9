// What the tool's tests share: a simulator with nodes 5 and 6 on free loopback ports,
// and the tool run against it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tavikcan/sim/simulator.h"
#include "tool_process.h"

#ifdef _WIN32
#include <winsock2.h>
// winsock2.h before the rest of windows.h
#include <stdlib.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavikcan::tool::test {

inline constexpr int kStream = SOCK_STREAM;
inline constexpr int kDatagram = SOCK_DGRAM;

// A socket bound to 127.0.0.1 and a port the system picked (`type` kStream or
// kDatagram), closed with the object.
class BoundSocket {
  public:
    explicit BoundSocket(int type) {
#ifdef _WIN32
        // Winsock counts its users; this one stays for the test program's life.
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started)
            return;
        using Length = int;
#else
        using Length = socklen_t;
#endif
        socket_ = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BoundSocket() {
#ifdef _WIN32
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
#else
        if (socket_ >= 0)
            close(socket_);
#endif
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

    // 0 when no port could be bound.
    std::uint16_t Port() const {
        return port_;
    }
    // Lets other sockets bind the port too (SO_REUSEADDR, as the driver's beacon listener
    // has it). Set after the bind, so that the system picked a port no socket had.
    void Share() {
        const int on = 1;
        setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                   sizeof on);
    }

  private:
#ifdef _WIN32
    SOCKET socket_ = INVALID_SOCKET;
#else
    int socket_ = -1;
#endif
    std::uint16_t port_ = 0;
};

// A port on loopback that nothing listens on right now: another program may be given it
// the moment this returns.
inline std::uint16_t UnusedPort(int type) {
    return BoundSocket(type).Port();
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sets an environment variable for the scope, which child processes inherit; unsets it
// after. Each test runs in a process of its own.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
#ifdef _WIN32
        // _putenv_s sets the process's environment too, which CreateProcessW passes on.
        _putenv_s(name_.c_str(), value.c_str());
#else
        setenv(name_.c_str(), value.c_str(), 1);
#endif
    }
    ~ScopedEnvironment() {
#ifdef _WIN32
        _putenv_s(name_.c_str(), "");  // an empty value removes it
#else
        unsetenv(name_.c_str());
#endif
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
};

// A loopback address 127.x.y.z drawn at random (x from 1, so never 127.0.0.1; never a
// broadcast address): the address of one test's beacons.
inline std::string RandomLoopbackAddress() {
    std::random_device random;
    std::uniform_int_distribution<int> first(1, 254);
    std::uniform_int_distribution<int> middle(0, 255);
    std::uniform_int_distribution<int> last(1, 254);
    return "127." + std::to_string(first(random)) + "." + std::to_string(middle(random)) + "." +
           std::to_string(last(random));
}

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        // The simulator's default bus: the tool and the driver find it without --bus.
        sim::SimulatorOptions options;
        options.port = 0;
        // Tests run side by side, each with a simulator that beacons: this test's tool, which
        // takes the first bridge it hears, must hear this one only. The beacon port is held
        // for the test's life, so that no other test is given it; a port merely free now
        // would be. Simulators that do not hold theirs (or beacon to the default port) may
        // still use it: on POSIX this one beacons to a loopback address of the test's own,
        // and the tool (the driver, through the inherited environment) listens on that
        // address alone. A Windows socket bound to one loopback address (under Wine at least) hears
        // every loopback broadcast of its port all the same, so there the beacons stay broadcasts,
        // and the held port is what keeps others out.
        beaconPortHolder = std::make_unique<BoundSocket>(kDatagram);
        beaconPortHolder->Share();
        options.beacon_port = beaconPortHolder->Port();
        options.beacon_interval = std::chrono::milliseconds(200);
        beaconPort = options.beacon_port;
#ifndef _WIN32
        beaconAddress = RandomLoopbackAddress();
        options.beacon_host = beaconAddress;
        discoveryBind =
            std::make_unique<ScopedEnvironment>("TAVIKCAN_DISCOVERY_BIND", beaconAddress);
#endif
        simulator = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t id : {5, 6}) {
            simulator->AddDefaultNode(id).WriteUnsigned(0x1017, 0, 200);
        }
        simulator->Start();
    }

    std::vector<std::string> BridgeOptions() const {
        return {"--bridge",  "127.0.0.1", "--port", std::to_string(simulator->Port()),
                "--timeout", "500"};
    }

    // The tool against this simulator, the common options after the command; SDO
    // answers are awaited 500 ms.
    ToolRun Run(std::vector<std::string> args) {
        for (const auto& option : BridgeOptions())
            args.push_back(option);
        return RunTool(args);
    }

    // The same, left running for the test to watch.
    std::unique_ptr<ToolProcess> Start(std::vector<std::string> args) {
        for (const auto& option : BridgeOptions())
            args.push_back(option);
        return std::make_unique<ToolProcess>(TAVIKCAN_TOOL_PATH, args);
    }

    std::unique_ptr<sim::Simulator> simulator;
    std::uint16_t beaconPort = 0;
    std::unique_ptr<BoundSocket> beaconPortHolder;
    std::string beaconAddress;  // POSIX: where the simulator's beacons go
    std::unique_ptr<ScopedEnvironment> discoveryBind;
};

}  // namespace tavikcan::tool::test
