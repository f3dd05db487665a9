// A small socketcand client of the tests' own: speaks the protocol byte for byte and keeps
// what the bridge sends in order, so that tests can wait for a reply or a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/net/socket.h"

namespace sim_test {

using namespace std::chrono_literals;

// Generous: tests wait on conditions, and a loaded CI machine may be slow.
inline constexpr std::chrono::milliseconds kWait = 5s;
// For "nothing arrives": long enough that a wrong frame would have come.
inline constexpr std::chrono::milliseconds kQuiet = 300ms;

// A `frame`, `rtr` or bus `error` message, parsed.
struct BusMessage {
    std::string kind;      // "frame", "rtr" or "error"
    std::uint32_t id = 0;  // frame id, or the error class
    std::string id_text;   // as written ("605", "0000ABCD")
    std::string timestamp;
    std::vector<std::uint8_t> data;  // frame payload
    unsigned dlc = 0;                // rtr DLC, or the payload size of a frame
};

std::optional<BusMessage> ParseBusMessage(const std::string& message);

class SocketcandClient {
  public:
    explicit SocketcandClient(std::uint16_t port);
    // Over a connection made by the test (non-blocking, to the bridge).
    explicit SocketcandClient(tavikcan::net::Socket connected);

    void Send(std::string_view bytes);
    // The next message ("< ... >" with brackets), in arrival order.
    std::optional<std::string> Next(std::chrono::milliseconds timeout = kWait);
    // The next message that is not a frame, rtr or bus error; those are kept for
    // NextBus. This is how a client takes replies to its commands.
    std::optional<std::string> NextReply(std::chrono::milliseconds timeout = kWait);
    // The next bus message for which `wanted` holds; other bus messages are skipped.
    std::optional<BusMessage> NextBus(const std::function<bool(const BusMessage&)>& wanted,
                                      std::chrono::milliseconds timeout = kWait);
    std::optional<BusMessage> NextFrame(std::uint32_t id,
                                        std::chrono::milliseconds timeout = kWait);
    // True once the bridge has closed the connection (anything still unread is kept).
    bool WaitClosed(std::chrono::milliseconds timeout = kWait);

    // hi / open / rawmode, checking each answer; false (with a gtest failure) otherwise.
    bool OpenRawMode(const std::string& bus = "can0");
    void SendFrame(std::uint32_t id, const std::vector<std::uint8_t>& data);
    // One SDO request to node `node` and its response (the data bytes), or nullopt.
    std::optional<std::vector<std::uint8_t>> Sdo(std::uint8_t node,
                                                 const std::vector<std::uint8_t>& request,
                                                 std::chrono::milliseconds timeout = kWait);

  private:
    bool Fill(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> Take();

    tavikcan::net::Socket socket_;
    std::string buffer_;
    std::deque<std::string> backlog_;  // bus messages set aside by NextReply
    bool closed_ = false;
};

// "40 00 10 00 00 00 00 00" -> bytes
std::vector<std::uint8_t> Bytes(std::string_view hex);
std::string HexText(const std::vector<std::uint8_t>& bytes);

}  // namespace sim_test
