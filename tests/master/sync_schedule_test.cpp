// The timing of `tavikcan sync` on a clock of the test's own: SYNC times on a fixed grid,
// late sends, skipped times after a stall, and the summary's figures.
#include <gtest/gtest.h>

#include "tavikcan/master/sync_schedule.h"

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

using namespace std::chrono_literals;
using Clock = SyncSchedule::Clock;

TEST(SyncSchedule, TimesStayOnTheGridWhateverTheWakeUps) {
    const Clock::time_point start{};
    SyncSchedule schedule(start, 10ms);
    // Each wake-up a little late, one of them very late but within the period: the next
    // time is still start + k * 10 ms, so the lateness never adds up.
    const std::chrono::microseconds wakeUps[] = {50us, 300us, 900us, 1500us, 9999us, 0us};
    for (std::size_t k = 0; k < std::size(wakeUps); ++k) {
        const auto due = schedule.Next(start + 10ms * k);
        EXPECT_EQ(due, start + 10ms * k) << k;
        schedule.Sent(due + wakeUps[k]);
    }
    const SyncSummary& summary = schedule.Summary();
    EXPECT_EQ(summary.sent, 6u);
    EXPECT_EQ(summary.late, 2u) << "1.5 ms and 9.999 ms are more than 1 ms late";
    EXPECT_EQ(summary.skipped, 0u);
    EXPECT_EQ(summary.elapsed, 50ms - 50us);
    EXPECT_EQ(summary.meanPeriod, (50ms - 50us) / 5);
}

TEST(SyncSchedule, AStallSkipsTheTimesItMissedInsteadOfABurst) {
    const Clock::time_point start{};
    SyncSchedule schedule(start, 10ms);
    schedule.Sent(schedule.Next(start));
    // The host was away for 35 ms: 10, 20 and 30 ms are gone; 30 ms is the one due now.
    const auto due = schedule.Next(start + 35ms);
    EXPECT_EQ(due, start + 30ms);
    schedule.Sent(start + 35ms);
    EXPECT_EQ(schedule.Summary().skipped, 2u);
    EXPECT_EQ(schedule.Summary().late, 1u);
    EXPECT_EQ(schedule.Next(start + 36ms), start + 40ms);
    // Exactly one period behind is a skip too; just under it is a late send.
    schedule.Sent(start + 40ms);
    EXPECT_EQ(schedule.Next(start + 60ms), start + 60ms);
    EXPECT_EQ(schedule.Summary().skipped, 3u);
    schedule.Sent(start + 60ms);
    EXPECT_EQ(schedule.Next(start + 80ms - 1ns), start + 70ms);
    EXPECT_EQ(schedule.Summary().skipped, 3u);
}

TEST(SyncSchedule, LateMeansATenthOfThePeriodButAtLeastAMillisecond) {
    const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
        {1ms, 1ms}, {10ms, 1ms}, {20ms, 2ms}, {1000ms, 100ms}, {60s, 6s}};
    for (const auto& [period, late] : cases) {
        EXPECT_EQ(SyncSchedule::LateAfter(period), late) << period.count();
    }
    SyncSchedule none(Clock::time_point{}, 10ms);
    EXPECT_EQ(none.Summary().meanPeriod, 0ns);
    none.Sent(none.Next(Clock::time_point{}));
    EXPECT_EQ(none.Summary().meanPeriod, 0ns) << "one SYNC has no period";
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
