// TCP over loopback: connect, accept, exchange both ways, time-outs, a peer that goes
// away, nobody listening.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tavikcan/net/poll.h"
#include "tavikcan/net/tcp.h"

namespace {

namespace net = tavikcan::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr net::Ipv4 kLoopback{127, 0, 0, 1};
// How long a test waits for something that should happen at once.
constexpr auto kWait = 20s;

// A listener, a client connected to it and the server's side of that connection.
struct Connection {
    net::Socket listener;
    net::Socket client;
    net::Socket server;
    std::string peer;
};

// Builds a connected pair on loopback. The client can finish connecting before Accept is called,
// because the system completes the handshake and queues the connection on the listener. ASSERT
// macros need a void function, so failures here are only recorded with EXPECT and the function
// still returns; each caller therefore checks that server is valid before using it.
Connection Connect() {
    Connection c;
    // Port 0 lets the system pick a free port, which is then read back, so tests do not collide on
    // a fixed number.
    c.listener = net::ListenTcp(kLoopback, 0);
    const std::uint16_t port = net::LocalPort(c.listener);
    EXPECT_NE(port, 0);
    EXPECT_EQ(net::ConnectTcp(kLoopback, port, kWait, c.client), net::IoStatus::kOk);
    const auto deadline = Clock::now() + kWait;
    while (Clock::now() < deadline) {
        std::vector<net::PollEntry> entries{{c.listener.Native(), true, false}};
        EXPECT_TRUE(net::Poll(entries, 1s));
        // Accept may have nothing to hand out after a poll that merely ran out its second; the
        // loop then polls again until the deadline.
        if (auto accepted = net::Accept(c.listener, c.peer)) {
            c.server = std::move(*accepted);
            EXPECT_TRUE(net::SetNonBlocking(c.server));
            break;
        }
    }
    EXPECT_TRUE(c.server.Valid()) << "no connection accepted";
    return c;
}

// Reads until `size` bytes have come or the deadline passed.
std::string ReceiveExactly(const net::Socket& socket, std::size_t size) {
    std::string text;
    std::vector<char> buffer(4096);
    const auto deadline = Clock::now() + kWait;
    while (text.size() < size && Clock::now() < deadline) {
        std::size_t received = 0;
        net::IoStatus status = net::ReceiveFor(socket, buffer, received, 1s);
        // One second is only a slice of the wait: a time-out here goes round again, and the outer
        // deadline bounds the total.
        if (status == net::IoStatus::kTimeout) {
            continue;
        }
        if (status != net::IoStatus::kOk) {
            ADD_FAILURE() << "receive ended with status " << static_cast<int>(status);
            break;
        }
        text.append(buffer.data(), received);
    }
    // The text may be shorter than size after an error or the deadline, or longer if extra bytes
    // had arrived, since a receive takes up to 4096 at once. Callers compare the whole text, so
    // both cases show up.
    return text;
}

TEST(Tcp, ConnectAcceptAndExchangeBothWays) {
    Connection c = Connect();
    ASSERT_TRUE(c.server.Valid());
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the client's port open.
    EXPECT_EQ(c.peer.rfind("127.0.0.1:", 0), 0u) << c.peer;

    // Large enough to need several sends and receives.
    std::string request(300000, '\0');
    for (std::size_t i = 0; i < request.size(); ++i) {
        // The letters repeat every 26 bytes, which does not divide 4096, so a lost or swapped
        // block of that size would shift the pattern and fail the comparison.
        request[i] = static_cast<char>('a' + i % 26);
    }
    // Sending needs its own thread: if the socket buffers cannot hold all 300000 bytes, SendAll
    // waits for a reader, and that reader is this thread.
    std::thread sender(
        [&] { EXPECT_EQ(net::SendAll(c.client, request, kWait), net::IoStatus::kOk); });
    EXPECT_EQ(ReceiveExactly(c.server, request.size()), request);
    sender.join();

    const std::string reply = "< ok >";
    std::size_t sent = 0;
    const auto deadline = Clock::now() + kWait;
    // Send may take only part of the reply, so the span starts after what has gone: if 2 of the 6
    // bytes were taken, the next call offers the last 4.
    while (sent < reply.size() && Clock::now() < deadline) {
        net::IoResult result = net::Send(
            c.server, std::span(reinterpret_cast<const std::uint8_t*>(reply.data()) + sent,
                                reply.size() - sent));
        ASSERT_FALSE(result.closed) << result.error;
        sent += result.bytes;
    }
    EXPECT_EQ(ReceiveExactly(c.client, reply.size()), reply);
}

TEST(Tcp, TimeOutsEndOnTime) {
    Connection c = Connect();
    ASSERT_TRUE(c.server.Valid());
    constexpr auto kTimeout = 300ms;
    // A little early is the clock's granularity (Windows: about 16 ms), not a fault.
    constexpr auto kEarly = 30ms;

    struct Case {
        const char* name;
        std::function<net::IoStatus()> run;
    };
    // Nobody sends to the server, and nobody reads what the client sends: both wait.
    std::vector<char> buffer(64);
    // At 67108864 bytes this is far more than loopback socket buffers normally absorb, so SendAll
    // has to wait for the peer and run into its time-out.
    const std::string flood(64 * 1024 * 1024, 'x');
    const std::vector<Case> cases{
        {"receive with nothing sent",
         [&] {
             std::size_t received = 0;
             return net::ReceiveFor(c.server, buffer, received, kTimeout);
         }},
        {"send to a peer that does not read",
         [&] { return net::SendAll(c.client, flood, kTimeout); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto start = Clock::now();
        EXPECT_EQ(test.run(), net::IoStatus::kTimeout);
        const auto elapsed = Clock::now() - start;
        // The wait must last at least 300 - 30 = 270 ms; the upper bound is loose, so that a busy
        // machine does not fail the test.
        EXPECT_GE(elapsed, kTimeout - kEarly);
        EXPECT_LT(elapsed, kWait);
    }

    // A non-blocking receive with nothing there says so at once (the server sent nothing).
    std::uint8_t byte = 0;
    net::IoResult result = net::Receive(c.client, std::span(&byte, 1));
    EXPECT_TRUE(result.would_block);
    EXPECT_FALSE(result.closed);
}

TEST(Tcp, PeerThatClosesEndsTheReceive) {
    Connection c = Connect();
    ASSERT_TRUE(c.server.Valid());
    c.server.Close();
    std::vector<char> buffer(64);
    std::size_t received = 0;
    EXPECT_EQ(net::ReceiveFor(c.client, buffer, received, kWait), net::IoStatus::kClosed);
    EXPECT_EQ(received, 0u);
    std::uint8_t byte = 0;
    // The end of the stream is not used up by the first receive: asking again still reports
    // closed, not would_block.
    EXPECT_TRUE(net::Receive(c.client, std::span(&byte, 1)).closed);
}

TEST(Tcp, ShutdownFromAnotherThreadEndsAWaitingReader) {
    Connection c = Connect();
    ASSERT_TRUE(c.server.Valid());
    net::IoStatus last = net::IoStatus::kOk;
    // The driver's reader: short waits in a loop until the connection ends.
    std::thread reader([&] {
        std::vector<char> buffer(64);
        const auto deadline = Clock::now() + kWait;
        do {
            std::size_t received = 0;
            last = net::ReceiveFor(c.client, buffer, received, 100ms);
        } while (last == net::IoStatus::kTimeout && Clock::now() < deadline);
    });
    // The socket is shut down rather than closed because the reader is still using it. The
    // shutdown may land before or during a receive; either way the loop ends as soon as the status
    // is no longer a time-out.
    net::ShutdownBoth(c.client);
    reader.join();
    EXPECT_EQ(last, net::IoStatus::kClosed);
}

TEST(Tcp, NobodyListeningIsRefused) {
    std::uint16_t port = 0;
    {
        // The listener lives only in this block, which leaves a port number that was free a moment
        // ago and that nobody listens on.
        net::Socket listener = net::ListenTcp(kLoopback, 0);
        port = net::LocalPort(listener);
    }
    net::Socket socket;
    // This overload reports the refusal as a status and leaves the socket invalid; the one below,
    // without a socket argument, throws a NetError whose text names the address and port.
    EXPECT_EQ(net::ConnectTcp(kLoopback, port, kWait, socket), net::IoStatus::kRefused);
    EXPECT_FALSE(socket.Valid());
    try {
        (void)net::ConnectTcp(kLoopback, port, kWait);
        ADD_FAILURE() << "no error raised";
    } catch (const net::NetError& error) {
        EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << error.what();
    }
}

TEST(Tcp, ListeningOnABoundPortRaisesNamingIt) {
    // This listener must stay alive until the end of the test, because it is what keeps the port
    // taken for the second ListenTcp.
    net::Socket listener = net::ListenTcp(kLoopback, 0);
    const std::uint16_t port = net::LocalPort(listener);
    try {
        (void)net::ListenTcp(kLoopback, port);
        ADD_FAILURE() << "no error raised";
    } catch (const net::NetError& error) {
        EXPECT_NE(
            std::string(error.what()).find("cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
            << error.what();
    }
}

}  // namespace
