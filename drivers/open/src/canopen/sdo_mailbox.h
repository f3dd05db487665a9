// Where SDO responses of one node wait for the transfer that asked for them.
//
// The reader thread posts every frame from 0x580+N while a transfer to node N is
// open; the transfer (on a host thread) takes them in order. Transfers to one node
// are serialised by `transferLock`; transfers to different nodes use different
// mailboxes and really overlap on the bus.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tavikcan::open_driver {

class BridgeLink;

namespace canopen {

using SdoData = std::array<std::uint8_t, 8>;

class SdoMailbox {
  public:
    enum class Wait { kFrame, kTimeout, kLinkDown };

    // Held for a whole transfer to this node.
    std::mutex transferLock;
    // Set after the node answered a block request with "unknown command" (or not at
    // all): later transfers go straight to the expedited/segmented protocol.
    std::atomic<bool> blockUnsupported{false};

    // Clears what an earlier transfer left (stale responses) and starts collecting.
    void Open();
    void Close();
    // Reader thread: a frame of this node's SDO server channel (DLC padded to 8).
    void Post(const SdoData& data);
    // Next frame, waiting until `deadline`; kLinkDown as soon as `link` is down.
    Wait Next(std::chrono::steady_clock::time_point deadline, const BridgeLink& link, SdoData& out);
    // Wakes a waiter so that it looks at the link again.
    void Wake();

  private:
    // A whole block-transfer sub-block (127 segments) must fit, with room to spare.
    static constexpr std::size_t kCapacity = 512;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<SdoData> frames_;
    bool open_ = false;
};

}  // namespace canopen
}  // namespace tavikcan::open_driver
