#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/logger.h"
#include "tavikcan/net/address.h"
#include "tavikcan/net/socket.h"
#include "tavikcan/sim/simulator.h"

namespace tavikcan::sim {

struct BeaconContent {
    std::string name;
    std::string listen_host;
    std::uint16_t port = 0;
    std::string bus_name;
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
};

// The discovery beacon text: the stock socketcand beacon plus our `mac` and `ip`
// attributes. The caller guarantees that the name and bus contain no XML specials.
std::string BuildBeacon(const BeaconContent& content);

// Sends the beacon to a loopback UDP target at a fixed interval, from a thread of its own
// ("sim-beacon"). The first beacon goes out at Start.
class BeaconSender {
  public:
    using ContentSource = std::function<BeaconContent()>;
    BeaconSender(net::Ipv4 target, std::uint16_t port, std::chrono::milliseconds interval,
                 ContentSource content, std::shared_ptr<Logger> logger);
    ~BeaconSender() { Stop(); }
    BeaconSender(const BeaconSender&) = delete;
    BeaconSender& operator=(const BeaconSender&) = delete;

    void Start();  // SimulatorError if the socket cannot be opened
    void Stop();
    bool OnBeaconThread() const { return std::this_thread::get_id() == thread_id_.load(); }

  private:
    void Run();

    const net::Ipv4 target_;
    const std::uint16_t port_;
    const std::chrono::milliseconds interval_;
    ContentSource content_;
    std::shared_ptr<Logger> logger_;
    net::Socket socket_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
};

}  // namespace tavikcan::sim
