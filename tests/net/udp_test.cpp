// UDP over loopback: a datagram to the loopback broadcast address reaches every listener
// sharing the port (the beacon's case), and nothing is sent off loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavikcan/net/udp.h"

namespace {

namespace net = tavikcan::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The broadcast address of the loopback network, so one datagram can reach several sockets without
// leaving the machine.
constexpr net::Ipv4 kBroadcast{127, 255, 255, 255};

// Returns a view, not a copy, so the text must outlive the span; a temporary string lasts just
// long enough for the call it is passed to.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Udp, BroadcastReachesTwoListenersOnOnePort) {
    std::string error;
    net::Socket first = net::TryOpenUdpReceiver(kBroadcast, 0, error);
    ASSERT_TRUE(first.Valid()) << error;
    const std::uint16_t port = net::LocalPort(first);
    // The first receiver got its port from the system; this one asks for that same number, which
    // works only if both sockets are opened for sharing.
    net::Socket second = net::TryOpenUdpReceiver(kBroadcast, port, error);
    ASSERT_TRUE(second.Valid()) << error;

    net::Socket sender = net::OpenUdpSender();
    const std::string beacon = "<CANBeacon name=\"test\"/>";
    // Datagrams may be dropped: sent again until both have one, within the deadline.
    std::vector<net::Socket*> listeners{&first, &second};
    std::vector<bool> heard(listeners.size(), false);
    const auto deadline = Clock::now() + 20s;
    while ((!heard[0] || !heard[1]) && Clock::now() < deadline) {
        ASSERT_EQ(net::SendTo(sender, kBroadcast, port, Bytes(beacon)), "");
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            // A listener that has its datagram is not read again, so copies from later rounds
            // simply stay in its queue.
            if (heard[i]) {
                continue;
            }
            char buffer[256];
            std::size_t received = 0;
            net::Ipv4 from{};
            net::IoStatus status =
                net::ReceiveDatagramFor(*listeners[i], buffer, received, from, 500ms);
            if (status == net::IoStatus::kOk) {
                EXPECT_EQ(std::string(buffer, received), beacon);
                // The source is the sender's own loopback address, not the broadcast address the
                // datagram was sent to.
                EXPECT_EQ(from, (net::Ipv4{127, 0, 0, 1}));
                heard[i] = true;
            } else {
                // A time-out is the only other status accepted, and leads to another send. With
                // both listeners silent, a round takes about 2 x 500 ms, so the deadline allows
                // some twenty rounds.
                EXPECT_EQ(status, net::IoStatus::kTimeout);
            }
        }
    }
    EXPECT_TRUE(heard[0]);
    EXPECT_TRUE(heard[1]);
}

TEST(Udp, ReceiveWithNothingSentTimesOutOnTime) {
    std::string error;
    net::Socket listener = net::TryOpenUdpReceiver(net::Ipv4{127, 0, 0, 1}, 0, error);
    ASSERT_TRUE(listener.Valid()) << error;
    char buffer[64];
    std::size_t received = 0;
    net::Ipv4 from{};
    const auto start = Clock::now();
    EXPECT_EQ(net::ReceiveDatagramFor(listener, buffer, received, from, 300ms),
              net::IoStatus::kTimeout);
    const auto elapsed = Clock::now() - start;
    // The bound is the 300 ms time-out less 30 ms for a coarse clock.
    EXPECT_GE(elapsed, 270ms);
    EXPECT_LT(elapsed, 20s);
    // Without a time-out argument the receive does not wait: with nothing queued it comes back
    // empty.
    EXPECT_FALSE(net::ReceiveDatagram(listener));
}

TEST(Udp, OnlyLoopbackTargetsAreSentTo) {
    net::Socket sender = net::OpenUdpSender();
    // The target is a private network's broadcast address; the refusal comes back as text, not as
    // an exception.
    const std::string error = net::SendTo(sender, net::Ipv4{192, 168, 1, 255}, 9, Bytes("x"));
    EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
}

}  // namespace
