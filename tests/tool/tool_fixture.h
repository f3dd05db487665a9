// What the tool's tests share: a simulator with nodes 5 and 6 on free loopback ports,
// and the tool run against it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

// A port on loopback that nothing listens on right now (`type` kStream or kDatagram).
inline std::uint16_t UnusedPort(int type) {
#ifdef _WIN32
    // Winsock counts its users; this one stays for the test program's life.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return 0;
    SOCKET s = socket(AF_INET, type, 0);
    using Length = int;
#else
    int s = socket(AF_INET, type, 0);
    using Length = socklen_t;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    std::uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
    return port;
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

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CanRunTool())
            GTEST_SKIP() << "the tool runner cannot start programs here";
        // The simulator's default bus: the tool and the driver find it without --bus.
        sim::SimulatorOptions options;
        options.port = 0;
        options.beacon_port = UnusedPort(kDatagram);
        options.beacon_interval = std::chrono::milliseconds(200);
        beaconPort = options.beacon_port;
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
};

}  // namespace tavikcan::tool::test
