// `tavikcan sync`: a SYNC producer, so that synchronous PDOs can be watched (with
// `tavikcan monitor`, say) without a PLC on the bus.
//
// The master library's SyncProducer sends on a thread of its own, on a fixed grid; the
// main thread looks at Ctrl-C every 20 ms at most meanwhile, and prints the summary.
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/master/sync_producer.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// The default COB-ID of the SYNC object (0x1005), which nodes use unless configured
// otherwise.
constexpr std::uint32_t kSyncCobId = 0x080;
constexpr std::int64_t kLongestPeriodMs = 60000;
// Counter values run 1..MAX; 240 is the largest a node's overflow value may be (the
// master library's SyncProducer takes the same range).
constexpr std::int64_t kLargestCounter = 240;

// How often the main thread looks at Ctrl-C while the producer sends.
constexpr std::chrono::milliseconds kLook{20};

double Milliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string MillisecondsText(std::chrono::nanoseconds duration) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << Milliseconds(duration) << " ms";
    return text.str();
}

class SyncCommand final : public Command {
  public:
    SyncCommand() : Command("sync", "send SYNC frames at a steady period") {}

    std::string Details() const override {
        return "Sends the SYNC object (COB-ID 0x080, the default of 0x1005) every --period "
               "milliseconds until interrupted (Ctrl-C) or --count frames are out, then shows "
               "what was sent: the count, the time from the first SYNC to the last, the mean "
               "period, the late sends (more than a tenth of the period, at least 1 ms, after "
               "their time) and the times skipped (a whole period passed before a send could "
               "start; no burst follows a stall). The times lie on a fixed grid from the first "
               "SYNC, so the period does not drift. Nodes in operational state answer with "
               "their synchronous TPDOs (transmission type 1..240): watch them with `tavikcan "
               "monitor`. --counter MAX adds the SYNC counter byte, 1..MAX and again, for nodes "
               "whose 0x1019 is MAX.\n\n"
               "Examples:\n"
               "  tavikcan sync --period 10\n"
               "  tavikcan sync --period 100 --count 50 --counter 10";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "--period MS [--count N] [--counter MAX] [OPTIONS]");
        cli::AddTime(app, "--period", periodMs_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(1), std::chrono::milliseconds(kLongestPeriodMs),
                     "MS",
                     "time between two SYNC frames, in milliseconds (1.." +
                         std::to_string(kLongestPeriodMs) + ")")
            ->required();
        cli::AddInteger(app, "--count", count_, 1, std::numeric_limits<std::int32_t>::max(), "N",
                        "stop after N SYNC frames (default: until interrupted)");
        cli::AddInteger(app, "--counter", counter_, 2, kLargestCounter, "MAX",
                        "send the SYNC counter, 1..MAX (2..240), as the frame's one data byte "
                        "(default: no counter, no data)");
    }

    int Run(const CommonOptions& common) override {
        cli::InstallInterruptHandler();
        Session session(common);
        session.Load();
        session.Connect();
        const auto period = std::chrono::milliseconds(periodMs_);
        if (!common.json) {
            std::cout << "sending SYNC (COB-ID 0x" << Hex(kSyncCobId, 3) << ") every " << periodMs_
                      << " ms on " << session.Target().Name()
                      << (count_ ? ", " + std::to_string(*count_) + " frame(s)"
                                 : std::string(" until interrupted (Ctrl-C)"))
                      << std::endl;
        }

        SyncOptions options;
        options.period = period;
        options.cobId = kSyncCobId;
        if (count_) {
            options.count = static_cast<std::uint64_t>(*count_);
        }
        if (counter_) {
            options.counterMax = static_cast<std::uint8_t>(*counter_);
        }
        SyncProducer producer(session.Can(), options);
        producer.Start();
        while (!producer.Wait(kLook)) {
            if (cli::Interrupted()) {
                producer.Stop();
                break;
            }
        }
        // The bridge went away, say: what was sent until then is still told.
        const std::exception_ptr failure = producer.Failure();
        // With --json a failure is told by the error document alone: one document.
        if (!(common.json && failure)) {
            PrintSummary(producer.Summary(), period, common.json);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return kExitOk;
    }

  private:
    void PrintSummary(const SyncSummary& summary, std::chrono::milliseconds period,
                      bool json) const {
        if (json) {
            Json result;
            result["cobId"] = "0x" + Hex(kSyncCobId, 3);
            result["periodMs"] = periodMs_;
            result["sent"] = summary.sent;
            result["elapsedMs"] = Milliseconds(summary.elapsed);
            result["meanPeriodMs"] = Milliseconds(summary.meanPeriod);
            result["late"] = summary.late;
            result["lateAfterMs"] = Milliseconds(SyncSchedule::LateAfter(period));
            result["skipped"] = summary.skipped;
            result["interrupted"] = cli::Interrupted();
            PrintJson(result);
            return;
        }
        std::cout << "\nsent: " << summary.sent << " SYNC\n"
                  << "  first to last: " << MillisecondsText(summary.elapsed) << "\n"
                  << "  mean period: "
                  << (summary.sent > 1 ? MillisecondsText(summary.meanPeriod) : std::string("-"))
                  << "\n"
                  << "  late: " << summary.late << " (more than "
                  << MillisecondsText(SyncSchedule::LateAfter(period)) << " after their time)\n"
                  << "  skipped: " << summary.skipped << std::endl;
    }

    std::int32_t periodMs_ = 0;
    std::optional<std::int32_t> count_;
    std::optional<std::int32_t> counter_;
};

}  // namespace

std::unique_ptr<Command> MakeSyncCommand() {
    return std::make_unique<SyncCommand>();
}

}  // namespace tavikcan::tool
