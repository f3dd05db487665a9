// The logging facade: placeholder formatting, levels and sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Logging::Format;
using Logging::LogLevel;
using Logging::LogManager;

// Checks the text that Format builds and the way of a log line from a named logger, past its
// level, to the one sink. LogManager holds the loggers by name, the global level, the levels of
// single loggers and the sink, all of which outlive a test. So a test that installs a sink removes
// it before its locals go, and turns off the logger it used. FormatLine is tried apart from this,
// on an event built by hand.
TEST(MessageFormat, PlaceholdersRenderAsTheOverviewSays) {
    struct Case {
        std::string actual;
        const char* expected;
    };
    // Hex width follows the argument's type: -1 gives FFFFFFFF as a 32-bit value and FF as an
    // 8-bit one. The digit after the letter is a minimum: X2 pads 0x0A to "0A" but leaves 0x1234
    // whole.
    const std::vector<Case> cases = {
        {Format("TavikCanInterface->{0}: {1}", "Disconnect", -3),
         "TavikCanInterface->Disconnect: -3"},
        {Format("{0:X}", 0x2A0u), "2A0"},
        {Format("{0:X}", std::int32_t{-1}), "FFFFFFFF"},
        {Format("{0:X}", std::int8_t{-1}), "FF"},
        {Format("{0:X}", std::uint8_t{10}), "A"},
        {Format("{0:X2}-{1:x2}", std::uint8_t{0x0A}, std::uint8_t{0xBC}), "0A-bc"},
        {Format("{0:X2}", 0x1234), "1234"},
        {Format("{0:D3}", 7), "007"},
        {Format("{0}", std::uint32_t{4294967295u}), "4294967295"},
        {Format("{0}", std::int32_t{-2147483647 - 1}), "-2147483648"},
        {Format("{0} {1}", true, false), "True False"},
        {Format("{1}{0}", "a", "b"), "ba"},
        {Format("{{0}} {0}", 5), "{0} 5"},
        {Format("}} }", 0), "} }"},
        // Malformed or unmatched placeholders stay as they stand.
        {Format("{0} {1}", 1), "1 {1}"},
        {Format("{x} {0", 1), "{x} {0"},
        {Format("{0:Q}", 1), "{0:Q}"},
        {Format("{0:X}", "text"), "{0:X}"},
        {Format("{99999} {}", 1), "{99999} {}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(LogLevels, GlobalAndPerLoggerLevels) {
    Logging::ILog& a = LogManager::GetLogger("test.a");
    Logging::ILog& b = LogManager::GetLogger("test.b");
    // One name always gives the same object, so a caller may keep the reference and still see
    // later level changes.
    EXPECT_EQ(&a, &LogManager::GetLogger("test.a"));
    LogManager::SetLevel(LogLevel::Error);
    EXPECT_TRUE(a.IsErrorEnabled());
    EXPECT_FALSE(a.IsDebugEnabled());
    LogManager::SetLevel("test.b", LogLevel::Trace);
    EXPECT_TRUE(b.IsTraceEnabled() && b.IsDebugEnabled() && b.IsErrorEnabled());
    EXPECT_FALSE(a.IsTraceEnabled());
    LogManager::SetLevel(LogLevel::Off);
    EXPECT_TRUE(b.IsTraceEnabled()) << "a logger's own level wins over the global one";
    EXPECT_FALSE(a.IsErrorEnabled());
    // Without a level of its own the logger falls back to the global one, which is Off by now.
    LogManager::ClearLevel("test.b");
    EXPECT_FALSE(b.IsTraceEnabled());
}

TEST(LogSink, DisabledLevelReachesNoSinkAndEnabledLevelsDo) {
    std::atomic<int> calls{0};
    std::string last;
    LogManager::SetSink([&](const Logging::LogEvent& event) {
        ++calls;
        last = std::string(event.message) + "|" + std::string(event.loggerName);
    });
    Logging::ILog& log = LogManager::GetLogger("test.sink");
    // Debug lets Debug and Error through and holds back Trace: the two trace calls below leave the
    // count at 0, the next two bring it to 2.
    LogManager::SetLevel("test.sink", LogLevel::Debug);
    log.TraceFormat("{0}", 1);
    log.Trace("t");
    EXPECT_EQ(calls.load(), 0);
    log.Debug("d");
    log.Error("e");
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(last, "e|test.sink");
    LogManager::SetLevel("test.sink", LogLevel::Trace);
    log.TraceFormat("x={0:X}", 255);
    EXPECT_EQ(last, "x=FF|test.sink");
    LogManager::SetLevel("test.sink", LogLevel::Off);
    // The sink refers to the locals above, so it has to be gone before they are destroyed.
    LogManager::SetSink(nullptr);
}

TEST(LogSink, ThrowingSinkDoesNotFailTheWriter) {
    LogManager::SetSink([](const Logging::LogEvent&) { throw std::runtime_error("sink down"); });
    LogManager::SetLevel("test.throwing", LogLevel::Trace);
    // The sink's exception ends inside the logging code, so a broken sink cannot fail the code
    // that logs.
    EXPECT_NO_THROW(LogManager::GetLogger("test.throwing").Trace("line"));
    LogManager::SetLevel("test.throwing", LogLevel::Off);
    LogManager::SetSink(nullptr);
}

TEST(LogSink, DefaultLineHasTimeLevelLoggerThreadAndText) {
    using namespace std::chrono;
    // 86400 seconds are one day after the epoch, hence January 2, and 5 milliseconds are padded to
    // .005.
    const Logging::LogEvent event{system_clock::time_point(seconds(86400) + milliseconds(5)),
                                  LogLevel::Error, "TavikCANopen", "Pdo Receive", "boom"};
    EXPECT_EQ(LogManager::FormatLine(event),
              "1970-01-02T00:00:00.005Z ERROR TavikCANopen [Pdo Receive] boom");
}

TEST(LogSink, ConcurrentWritersAreAllDelivered) {
    // Atomic, so that the count is right whichever threads run the sink.
    std::atomic<int> calls{0};
    LogManager::SetSink([&](const Logging::LogEvent&) { ++calls; });
    LogManager::SetLevel("test.concurrent", LogLevel::Trace);
    Logging::ILog& log = LogManager::GetLogger("test.concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                log.TraceFormat("{0}", i);
        });
    }
    // All lines must be written before the count is read: 4 threads with 500 lines each make 2000.
    // The join also keeps a writer from using the sink after it is removed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 2000);
    LogManager::SetLevel("test.concurrent", LogLevel::Off);
    LogManager::SetSink(nullptr);
}

}  // namespace
