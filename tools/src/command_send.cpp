// `tavikcan send`: frames onto the bus in cansend's syntax, once or again and again.
//
// Data frames go out through the library's TransmitPdo (a frame of any identifier is a
// "PDO" to it, as `tavikcan sync` sends SYNC), remote frames through RequestPdo; a 29-bit
// identifier carries bit 29 in the COB-ID, which the open driver sends as an extended
// frame. Every frame is parsed before the driver is loaded: a bad one sends nothing.
// Repetitions keep the times of a fixed grid from the first round (SyncSchedule), as
// cangen's fixed gap does without drifting; Ctrl-C ends them with the summary.
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "candump_format.h"
#include "cansend_syntax.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/master/sync_schedule.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

constexpr std::int64_t kLongestPeriodMs = 60000;

// Sleeps until `deadline`; false when interrupted first.
bool SleepUntilUnlessInterrupted(SyncSchedule::Clock::time_point deadline) {
    constexpr std::chrono::milliseconds kLook{20};
    while (!cli::Interrupted()) {
        const auto now = SyncSchedule::Clock::now();
        if (now >= deadline) {
            return true;
        }
        std::this_thread::sleep_until(std::min(deadline, now + kLook));
    }
    return false;
}

double Milliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string MillisecondsText(std::chrono::nanoseconds duration) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << Milliseconds(duration) << " ms";
    return text.str();
}

// One frame to send: what the user wrote, and the PDO the library takes for it.
struct Outgoing {
    std::string text;
    BusFrame frame;
    std::shared_ptr<TavikCanPdo> pdo;
};

class SendCommand final : public Command {
  public:
    SendCommand() : Command("send", "send CAN frames, given as cansend writes them") {}

    std::string Details() const override {
        return "Sends each FRAME in the order given, as can-utils' cansend takes it: ID#DATA with "
               "an identifier of 3 hex digits (11 bits, up to 7FF) or 8 (29 bits, up to "
               "1FFFFFFF) and 0 to 8 data bytes in hex, a '.' allowed between them "
               "(123#DEADBEEF, 00000123#DE.AD.BE.EF, 7FF#); ID#R for a remote frame, ID#R4 "
               "with a length of 4. CAN FD frames (##) and lengths above 8 are refused: the "
               "bridge carries classic CAN. Every FRAME is checked before anything is sent. "
               "Without --count or --period the frames go once and are shown as candump "
               "shows them. --count N sends them N times; --period MS waits MS milliseconds "
               "from one round to the next, on a fixed grid from the first (the period does "
               "not drift; a stall skips the times it missed rather than sending a burst), "
               "until --count rounds are out or Ctrl-C, and then shows the rounds, the time "
               "from the first to the last, the mean period, the late and the skipped rounds. "
               "Remote frames need a bridge that carries them (the simulator; a stock "
               "socketcand bridge does not).\n\n"
               "Examples:\n"
               "  tavikcan send 123#DEADBEEF\n"
               "  tavikcan send 000#0105 605#4000100000000000\n"
               "  tavikcan send 1ABCDE01#1122 --period 100 --count 50\n"
               "  tavikcan send 185#R8 --period 10";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "FRAME... [--count N] [--period MS] [OPTIONS]");
        app.add_option("FRAME", frameTexts_,
                       "a frame: ID#DATA (123#DEADBEEF, 00000123#11.22) or ID#R[LEN] (123#R4)")
            ->required()
            ->type_name("");
        cli::AddInteger(app, "--count", count_, 1, std::numeric_limits<std::int32_t>::max(), "N",
                        "send the frames N times (default: once; with --period, until "
                        "interrupted)");
        cli::AddTime(
            app, "--period", periodMs_, cli::TimeUnit::kMilliseconds, std::chrono::milliseconds(1),
            std::chrono::milliseconds(kLongestPeriodMs), "MS",
            "time from one round of the frames to the next, in milliseconds (1.." +
                std::to_string(kLongestPeriodMs) + "; default: one round after the other)");
    }

    int Run(const CommonOptions& common) override {
        // Every frame is refused or taken before the driver is even loaded.
        std::vector<Outgoing>& frames = frames_;
        frames.clear();
        for (const std::string& text : frameTexts_) {
            Outgoing outgoing;
            outgoing.text = text;
            try {
                outgoing.frame = ParseCansendFrame(text);
            } catch (const CansendSyntaxError& error) {
                throw UsageError("frame '" + text + "': " + error.what());
            }
            outgoing.pdo = std::make_shared<TavikCanPdo>();
            outgoing.pdo->CobId(CobIdOf(outgoing.frame));
            outgoing.pdo->Size(outgoing.frame.dlc);
            ByteArray data(outgoing.frame.remote ? 0 : outgoing.frame.dlc);
            for (std::size_t i = 0; i < data.size(); ++i) {
                data[i] = outgoing.frame.data[i];
            }
            outgoing.pdo->Data(std::move(data));
            frames.push_back(std::move(outgoing));
        }
        const bool repeated = count_.has_value() || periodMs_.has_value();

        cli::InstallInterruptHandler();
        Session session(common);
        session.Load();
        session.Connect();
        const std::string bus = session.Target().bus.value_or("-");
        if (!common.json) {
            if (repeated) {
                std::cout << "sending " << frames.size() << " frame(s) "
                          << (periodMs_ ? "every " + std::to_string(*periodMs_) + " ms"
                                        : std::string("round after round"))
                          << " on " << session.Target().Name()
                          << (count_ ? ", " + std::to_string(*count_) + " round(s)"
                                     : std::string(" until interrupted (Ctrl-C)"))
                          << ":\n";
            }
            for (const Outgoing& outgoing : frames) {
                std::cout << Shown(bus, outgoing.frame) << '\n';
            }
            std::cout << std::flush;
        }

        const auto period = std::chrono::milliseconds(periodMs_.value_or(0));
        const auto started = SyncSchedule::Clock::now();
        std::optional<SyncSchedule> schedule;
        if (periodMs_) {
            schedule.emplace(started, period);
        }
        const std::uint64_t rounds = count_ ? static_cast<std::uint64_t>(*count_) : 1;
        std::uint64_t done = 0;  // rounds sent whole
        std::uint64_t sent = 0;  // frames
        auto last = started;
        std::exception_ptr failure;
        try {
            while ((periodMs_ && !count_) || done < rounds) {
                if (schedule) {
                    if (!SleepUntilUnlessInterrupted(schedule->Next(SyncSchedule::Clock::now()))) {
                        break;
                    }
                } else if (cli::Interrupted()) {
                    break;
                }
                last = SyncSchedule::Clock::now();
                for (const Outgoing& outgoing : frames) {
                    Send(session, outgoing);
                    ++sent;
                }
                if (schedule) {
                    schedule->Sent(last);
                }
                ++done;
            }
        } catch (...) {
            // The bridge went away, say: what was sent until then is still told.
            failure = std::current_exception();
        }
        if (repeated && !(common.json && failure)) {
            Summary summary;
            summary.rounds = done;
            summary.frames = sent;
            summary.elapsed = schedule ? schedule->Summary().elapsed : last - started;
            if (schedule) {
                summary.schedule = schedule->Summary();
            }
            PrintSummary(summary, period, common.json);
        } else if (common.json && !failure) {
            Json result;
            result["frames"] = FramesJson(frames);
            result["sent"] = sent;
            PrintJson(result);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return kExitOk;
    }

  private:
    struct Summary {
        std::uint64_t rounds = 0;
        std::uint64_t frames = 0;
        std::chrono::nanoseconds elapsed{0};  // from the first round to the last
        std::optional<SyncSummary> schedule;  // with --period
    };

    static std::string Shown(const std::string& bus, const BusFrame& frame) {
        CanFrameView view;
        view.id = frame.id;
        view.extended = frame.extended;
        view.remote = frame.remote;
        // A remote frame shows its length; it carries no data.
        view.data = std::span(frame.data.data(), frame.dlc);
        return CandumpScreenLine(bus, view);
    }

    static void Send(Session& session, const Outgoing& outgoing) {
        if (!outgoing.frame.remote) {
            session.Can().TransmitPdo(outgoing.pdo);
            return;
        }
        try {
            session.Can().RequestPdo(outgoing.pdo);
        } catch (const TavikCanInteropException& e) {
            if (e.ErrorCode() != TAVIKCAN_RESULT_NOT_SUPPORTED) {
                throw;
            }
            throw ToolError(kExitFailure, "frame '" + outgoing.text + "': the bridge " +
                                              session.Target().Name() +
                                              " carries no remote frames (a stock socketcand "
                                              "bridge has no `< sendrtr >`)");
        }
    }

    static Json FramesJson(const std::vector<Outgoing>& frames) {
        Json list = Json::array();
        for (const Outgoing& outgoing : frames) {
            Json frame;
            frame["id"] = "0x" + Hex(outgoing.frame.id, outgoing.frame.extended ? 8 : 3);
            frame["extended"] = outgoing.frame.extended;
            frame["remote"] = outgoing.frame.remote;
            frame["dlc"] = outgoing.frame.dlc;
            frame["data"] =
                outgoing.frame.remote
                    ? Json(nullptr)
                    : Json(HexBytes(std::span(outgoing.frame.data.data(), outgoing.frame.dlc), ""));
            frame["text"] = CansendText(outgoing.frame);
            list.push_back(std::move(frame));
        }
        return list;
    }

    void PrintSummary(const Summary& summary, std::chrono::milliseconds period, bool json) const {
        const double mean = summary.rounds > 1 ? Milliseconds(summary.elapsed) /
                                                     static_cast<double>(summary.rounds - 1)
                                               : 0.0;
        if (json) {
            Json result;
            result["frames"] = FramesJson(frames_);
            result["periodMs"] = periodMs_ ? Json(*periodMs_) : Json(nullptr);
            result["rounds"] = summary.rounds;
            result["sent"] = summary.frames;
            result["elapsedMs"] = Milliseconds(summary.elapsed);
            result["meanPeriodMs"] = mean;
            if (summary.schedule) {
                result["late"] = summary.schedule->late;
                result["lateAfterMs"] = Milliseconds(SyncSchedule::LateAfter(period));
                result["skipped"] = summary.schedule->skipped;
            }
            result["interrupted"] = cli::Interrupted();
            PrintJson(result);
            return;
        }
        std::ostringstream meanText;
        meanText << std::fixed << std::setprecision(3) << mean << " ms";
        std::cout << "\nsent: " << summary.rounds << " round(s), " << summary.frames
                  << " frame(s)\n"
                  << "  first to last: " << MillisecondsText(summary.elapsed) << "\n"
                  << "  mean period: " << (summary.rounds > 1 ? meanText.str() : std::string("-"))
                  << "\n";
        if (summary.schedule) {
            std::cout << "  late: " << summary.schedule->late << " (more than "
                      << MillisecondsText(SyncSchedule::LateAfter(period)) << " after their time)\n"
                      << "  skipped: " << summary.schedule->skipped << "\n";
        }
        std::cout << std::flush;
    }

    std::vector<std::string> frameTexts_;
    std::vector<Outgoing> frames_;  // parsed from frameTexts_ by Run
    std::optional<std::int32_t> count_;
    std::optional<std::int32_t> periodMs_;
};

}  // namespace

std::unique_ptr<Command> MakeSendCommand() {
    return std::make_unique<SendCommand>();
}

}  // namespace tavikcan::tool
