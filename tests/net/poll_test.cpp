// The waker ends a poll that waits on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tavikcan/net/poll.h"

namespace {

namespace net = tavikcan::net;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Waker, WakesAPollOnAnotherThreadAndDrains) {
    net::Waker waker;
    std::atomic<bool> woken{false};
    constexpr auto kLongWait = 60s;
    Clock::duration waited{};
    std::thread poller([&] {
        std::vector<net::PollEntry> entries{{waker.Native(), true, false}};
        const auto start = Clock::now();
        EXPECT_TRUE(net::Poll(entries, kLongWait));
        waited = Clock::now() - start;
        woken = entries[0].readable;
    });
    // Nothing makes this wait until the poller is inside Poll, so the wake may come first; the
    // test passes either way only if a wake stays pending until it is drained.
    waker.Wake();
    // The join must come before waited is read, since that is a plain variable written by the
    // other thread.
    poller.join();
    EXPECT_TRUE(woken.load());
    EXPECT_LT(waited, kLongWait);

    // Drained, it is quiet again; woken twice, once drained is enough.
    waker.Drain();
    std::vector<net::PollEntry> entries{{waker.Native(), true, false}};
    // With a zero time-out Poll only looks: it is still expected to return true, and readable
    // tells whether a wake is pending.
    ASSERT_TRUE(net::Poll(entries, 0ms));
    EXPECT_FALSE(entries[0].readable);
    waker.Wake();
    waker.Wake();
    waker.Drain();
    ASSERT_TRUE(net::Poll(entries, 0ms));
    EXPECT_FALSE(entries[0].readable);
}

}  // namespace
