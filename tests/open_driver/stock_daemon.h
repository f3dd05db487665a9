// A stand-in for a stock socketcand daemon: greets, opens the bus, enters raw mode,
// takes `< send ... >` silently and answers every other command with
// `< error unknown command >`, as the daemon does for our extensions. Loopback only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace open_driver_test {

class StockDaemon {
  public:
    // kStock as described above; kMute accepts connections and never says a word, like
    // a bridge that hangs.
    enum class Mode { kStock, kMute };
    explicit StockDaemon(Mode mode = Mode::kStock);
    ~StockDaemon();
    std::uint16_t Port() const { return port_; }
    std::vector<std::string> Received() const;

  private:
    void Serve();
    Mode mode_;
    std::intptr_t listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace open_driver_test
