// `tavikcan replay FILE`: plays a trace file (candump log, Vector ASC, PEAK TRC 2.1) onto
// the bridge's bus with canplayer's options.
//
// Frames go out through the library, as `tavikcan sync` sends SYNC: a data frame on any
// identifier with TransmitPdo, a remote frame with RequestPdo; a 29-bit identifier carries
// the COB-ID's bit 29 (TAVIKCAN_COBID_EXTENDED), which the open driver takes as a 29-bit
// frame whatever the identifier's value. The library sends no error frames: those of the
// trace are left out and told. The main thread sleeps until each frame's time on the
// fixed grid of replay_schedule.h (and looks at Ctrl-C every 20 ms at most on the way),
// drawing the progress line between.
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "progress_text.h"
#include "replay_channels.h"
#include "replay_schedule.h"
#include "session.h"
#include "tavikcan/cli/choices.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/open_driver/results.h"
#include "trace_files.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

using Clock = std::chrono::steady_clock;

// A frame sent more than this after its time counts as late.
constexpr std::chrono::milliseconds kLateAfter{1};
constexpr std::chrono::milliseconds kRedrawInterval{200};
// Failures told one by one, per reason, before only the summary counts them.
constexpr std::uint64_t kFailuresTold = 3;

std::string Seconds(std::chrono::microseconds time) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(time.count()) / 1e6 << " s";
    return text.str();
}

// "1:05": minutes and seconds.
std::string MinutesText(std::chrono::microseconds time) {
    const auto seconds = time.count() / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// One line of stderr redrawn in place while frames go out (a terminal only), once the
// replay has lasted kProgressDelay, as the progress bar of a long SDO transfer: a quick
// replay stays quiet.
class ProgressLine {
  public:
    explicit ProgressLine(bool wanted)
        : wanted_(wanted), nextDraw_(Clock::now() + kProgressDelay) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Due(Clock::time_point now) const { return wanted_ && now >= nextDraw_; }
    void Draw(const std::string& line, Clock::time_point now) {
        std::string text = "\r" + line;
        if (line.size() < width_) {
            text.append(width_ - line.size(), ' ');
            text += "\r" + line;
        }
        width_ = line.size();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        nextDraw_ = now + kRedrawInterval;
    }
    // Wipes the line, so that what comes next starts on a clean one.
    void Clear() {
        if (width_ > 0) {
            std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), stderr);
            std::fflush(stderr);
            width_ = 0;
        }
    }

  private:
    bool wanted_;
    std::size_t width_ = 0;
    Clock::time_point nextDraw_;
};

// Why a frame could not go out, counted with the lines of the first few.
struct Failures {
    std::uint64_t count = 0;
    std::vector<std::size_t> firstLines;
};

bool StopsTheReplay(std::int32_t result) {
    // The bridge is gone or does not answer: no further frame would go out.
    return ExitCodeForDriverResult(result) == kExitBridge || result == TAVIKCAN_RESULT_TIMEOUT;
}

class ReplayCommand final : public Command {
  public:
    ReplayCommand() : Command("replay", "play a trace file onto the bus, as canplayer does") {}

    std::string Details() const override {
        return "Sends the frames of FILE (candump log .log, Vector ASC .asc or PEAK TRC 2.1 .trc, "
               "by its extension or --format; - for standard input) onto the bridge's bus, with "
               "the gaps between them that the time stamps say, on a fixed grid from the first "
               "frame (late sends do not add up). canplayer's options: -l loops, -t ignores the "
               "time stamps (as fast as possible, or -g MS apart), -s S skips gaps longer than S "
               "seconds, -n N stops after N frames in all.\n\n"
               "The bridge has one bus: a trace of one interface (or ASC/TRC channel) plays onto "
               "it; of several, the one named like the bus. Mappings BUS=IF as canplayer's "
               "(can0=can1: the frames of can1 go onto the bus can0; ASC and TRC channels are "
               "numbers, can0=2) choose others; frames of interfaces not chosen are skipped and "
               "counted. Data frames go out as PDOs of their identifier (TransmitPdo), remote "
               "frames as requests (RequestPdo, which needs a bridge that carries remote frames); "
               "29-bit identifiers too. Error frames cannot be sent and are left out; a frame the "
               "bridge refuses is told with its line and counted, and the command then ends with "
               "exit code 1.\n\n"
               "On a terminal a progress line shows on stderr. Ctrl-C stops the replay (exit 0); "
               "the summary tells what was sent, what was late (more than 1 ms after its time) and "
               "what was left out. The whole file is read before the first frame goes out.\n\n"
               "Examples:\n"
               "  tavikcan replay machine.log\n"
               "  tavikcan replay trace.asc -l i -s 1 can0=2\n"
               "  tavikcan replay burst.trc -t -g 5 -n 100";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "FILE [BUS=IF...] [-l N|i] [-t [-g MS]] [-s S] [-n N] [OPTIONS]");
        app.add_option("FILE", path_, "the trace to play; - for standard input")
            ->required()
            ->type_name("");
        app.add_option("BUS=IF", mappingTexts_,
                       "play the frames of interface (or channel) IF of the file onto the bus "
                       "BUS, the bridge's; repeatable")
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseChannelMapping(text); }));
        cli::SetChoices(
            cli::AddText(app, "--format", format_, "FORMAT",
                         "the format of FILE: log, asc or trc (default: by its extension)",
                         [](const std::string& text) {
                             if (!trace::ParseFormatName(text)) {
                                 throw UsageError("unknown format '" + text +
                                                  "' (log, asc or trc)");
                             }
                         }),
            TraceFormatNames());
        cli::AddText(app, "-l,--loop", loopText_, "N|i",
                     "play the file N times, or i for ever (default 1)",
                     [](const std::string& text) { ParsePasses(text); });
        cli::AddFlag(app, "-t,--ignore-times", ignoreTimes_,
                     "ignore the time stamps: send as fast as possible (or -g apart)");
        cli::AddTime(app, "-g,--gap", gapMs_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(0), std::chrono::milliseconds(60000), "MS",
                     "with -t: milliseconds between two frames (default 0)");
        cli::AddTime(app, "-s,--skip-gaps", skipGaps_, cli::TimeUnit::kSeconds,
                     std::chrono::milliseconds(1), std::chrono::hours(24 * 366), "S",
                     "skip gaps in the file longer than S seconds (the frame after one goes "
                     "at once), a fraction allowed");
        cli::AddInteger(app, "-n,--count", maxFrames_, 1, std::numeric_limits<std::int64_t>::max(),
                        "N", "stop after N frames in all, over every pass");
    }

    int Run(const CommonOptions& common) override {
        if (gapMs_ && !ignoreTimes_) {
            throw UsageError(
                "-g gives the gap between frames when time stamps are ignored: add -t");
        }
        if (skipGaps_ && ignoreTimes_) {
            throw UsageError("-s skips gaps of the time stamps, which -t ignores");
        }
        std::vector<ChannelMapping> mappings;
        for (const std::string& text : mappingTexts_) {
            mappings.push_back(ParseChannelMapping(text));
        }
        const trace::Format format = TraceFormatOf(path_, format_, "--format");
        const trace::Trace trace = ReadTraceFile(path_, format);

        cli::InstallInterruptHandler();
        Session session(common);
        session.Load();
        session.Connect();
        const ReplayPlan plan = PlanReplay(trace, mappings, session.Target().bus);
        const ReplaySettings settings = Settings();
        std::vector<std::int64_t> times;
        times.reserve(plan.frames.size());
        for (const trace::Frame* frame : plan.frames) {
            times.push_back(frame->timeMicros);
        }
        ReplaySchedule schedule(std::move(times), settings);
        if (!common.json) {
            PrintStart(format, plan, schedule, settings, session.Target());
        }

        Summary summary;
        std::exception_ptr failure;
        try {
            Play(session.Can(), plan, schedule, settings, common, summary);
        } catch (...) {
            // The bridge went away, say: what was sent until then is still told.
            failure = std::current_exception();
        }
        summary.skipped = plan.skipped;
        summary.errorFrames = plan.errorFrames;
        // With --json a failure is told by the error document alone: one document.
        if (!(common.json && failure)) {
            PrintSummary(summary, common.json);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        std::uint64_t notSent = 0;
        for (const auto& [why, kind] : summary.failures) {
            notSent += kind.count;
        }
        if (notSent > 0) {
            throw ToolError(kExitFailure, std::to_string(notSent) + " frame(s) could not be sent");
        }
        return kExitOk;
    }

  private:
    struct Summary {
        std::uint64_t sent = 0;
        std::uint64_t remote = 0;
        std::uint64_t late = 0;
        std::uint64_t passes = 0;              // played to their last frame
        std::chrono::microseconds elapsed{0};  // from the first send to the last
        std::map<std::string, std::uint64_t> skipped;
        std::uint64_t errorFrames = 0;
        std::map<std::string, Failures> failures;  // by reason
    };

    ReplaySettings Settings() const {
        ReplaySettings settings;
        if (loopText_) {
            settings.passes = ParsePasses(*loopText_);
        }
        settings.ignoreTimes = ignoreTimes_;
        settings.gap = std::chrono::milliseconds(gapMs_.value_or(0));
        if (skipGaps_) {
            settings.skipGapsOver = *skipGaps_;
        }
        if (maxFrames_) {
            settings.maxFrames = static_cast<std::uint64_t>(*maxFrames_);
        }
        return settings;
    }

    void PrintStart(trace::Format format, const ReplayPlan& plan, const ReplaySchedule& schedule,
                    const ReplaySettings& settings, const BridgeTarget& target) const {
        std::string sources;
        for (const std::string& channel : plan.channels) {
            sources += (sources.empty() ? "" : ", ") + channel;
        }
        std::cout << "replaying " << Utf8Text(TracePathName(path_)) << " ("
                  << trace::FormatTitle(format) << "): " << plan.frames.size() << " frame(s)"
                  << (sources.empty() ? "" : " of " + Utf8Text(sources)) << " onto "
                  << target.Name() << ", " << Seconds(schedule.PassLength()) << " a pass, "
                  << (settings.passes ? std::to_string(*settings.passes) + " pass(es)"
                                      : std::string("until interrupted (Ctrl-C)"))
                  << std::endl;
        if (plan.errorFrames > 0) {
            cli::PrintWarning("tavikcan", std::to_string(plan.errorFrames) +
                                              " error frame(s) of the file are left out: the "
                                              "library sends data and remote frames only");
        }
    }

    // Sends the frames at their times until the schedule ends or Ctrl-C, into `summary`.
    // A failure of the bridge is raised, with `summary` telling what went out before it.
    static void Play(TavikCanInterface& can, const ReplayPlan& plan, ReplaySchedule& schedule,
                     const ReplaySettings& settings, const CommonOptions& common,
                     Summary& summary) {
        ProgressLine progress(StderrIsTerminal() && !common.json && !common.trace);
        auto pdo = std::make_shared<TavikCanPdo>();
        std::optional<Clock::time_point> start;  // of the first send: the grid's origin
        const auto draw = [&](Clock::time_point now, const ReplayStep& step) {
            if (!progress.Due(now)) {
                return;
            }
            const auto into = std::chrono::duration_cast<std::chrono::microseconds>(
                start ? now - *start : Clock::duration::zero());
            progress.Draw(
                "frame " + std::to_string(step.index + 1) + " of " +
                    std::to_string(plan.frames.size()) + ", pass " + std::to_string(step.pass + 1) +
                    (settings.passes ? " of " + std::to_string(*settings.passes) : std::string()) +
                    ", " + MinutesText(into) + "  (" + std::to_string(summary.sent) + " sent)",
                now);
        };
        while (auto step = schedule.Next()) {
            const auto due = start ? *start + step->due : Clock::now();
            if (!SleepUntil(due, [&](Clock::time_point now) { draw(now, *step); })) {
                break;
            }
            const trace::Frame& frame = *plan.frames[step->index];
            const auto now = Clock::now();
            if (!start) {
                start = now;
            } else if (now - due > kLateAfter) {
                ++summary.late;
            }
            if (auto why = Send(can, pdo, frame)) {
                Failures& kind = summary.failures[*why];
                if (++kind.count <= kFailuresTold && !common.json) {
                    progress.Clear();
                    cli::PrintWarning("tavikcan", "line " + std::to_string(frame.line) +
                                                      ": frame " + FrameName(frame) +
                                                      " not sent: " + *why);
                }
                if (kind.firstLines.size() < kFailuresTold) {
                    kind.firstLines.push_back(frame.line);
                }
            } else {
                ++summary.sent;
                summary.remote += frame.remote ? 1 : 0;
            }
            if (step->index + 1 == plan.frames.size()) {
                ++summary.passes;
            }
            const auto sent = Clock::now();
            summary.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(sent - *start);
            draw(sent, *step);
        }
    }

    // "i" or a count from 1; UsageError otherwise.
    static std::optional<std::uint64_t> ParsePasses(const std::string& text) {
        if (text == "i") {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(
            cli::ParseInteger(text, 1, std::numeric_limits<std::int64_t>::max(), "loop count"));
    }

    static std::string FrameName(const trace::Frame& frame) {
        return Hex(frame.id, frame.extended ? 8 : 3) + (frame.remote ? " (remote)" : "");
    }

    // Sleeps until `deadline`, calling `idle` every 20 ms at most; false when interrupted.
    template <class Idle>
    static bool SleepUntil(Clock::time_point deadline, Idle idle) {
        constexpr std::chrono::milliseconds kLook{20};
        while (!cli::Interrupted()) {
            const auto now = Clock::now();
            if (now >= deadline) {
                return true;
            }
            idle(now);
            std::this_thread::sleep_until(std::min(deadline, now + kLook));
        }
        return false;
    }

    // Sends one frame; why not, for a failure that concerns this frame only. A failure of
    // the bridge (gone, silent) is raised.
    static std::optional<std::string> Send(TavikCanInterface& can,
                                           const std::shared_ptr<TavikCanPdo>& pdo,
                                           const trace::Frame& frame) {
        pdo->CobId(frame.id | (frame.extended ? TAVIKCAN_COBID_EXTENDED : 0u));
        pdo->Size(frame.dlc);
        try {
            if (frame.remote) {
                can.RequestPdo(pdo);
            } else {
                ByteArray data(frame.dlc);
                std::copy(frame.data.begin(), frame.data.begin() + frame.dlc, data.begin());
                pdo->Data(std::move(data));
                can.TransmitPdo(pdo);
            }
        } catch (const TavikCanInteropException& e) {
            if (StopsTheReplay(e.ErrorCode())) {
                throw;
            }
            const std::string text = DriverResultText(e.ErrorCode());
            return (frame.remote ? "remote frame: " : "") +
                   (text.empty() ? "result " + std::to_string(e.ErrorCode()) : text);
        }
        return std::nullopt;
    }

    void PrintSummary(const Summary& summary, bool json) const {
        if (json) {
            Json document;
            document["sent"] = summary.sent;
            document["remote"] = summary.remote;
            document["late"] = summary.late;
            document["lateAfterMs"] = kLateAfter.count();
            document["passes"] = summary.passes;
            document["elapsedMs"] = static_cast<double>(summary.elapsed.count()) / 1000.0;
            Json skipped = Json::object();
            for (const auto& [channel, count] : summary.skipped) {
                skipped[Utf8Text(channel)] = count;
            }
            document["skipped"] = skipped;
            document["errorFramesLeftOut"] = summary.errorFrames;
            Json failed = Json::array();
            for (const auto& [why, kind] : summary.failures) {
                failed.push_back(
                    {{"reason", why}, {"count", kind.count}, {"lines", kind.firstLines}});
            }
            document["notSent"] = failed;
            document["interrupted"] = cli::Interrupted();
            PrintJson(document);
            return;
        }
        std::cout << "\nsent: " << summary.sent << " frame(s)";
        if (summary.remote > 0) {
            std::cout << " (" << summary.remote << " remote)";
        }
        std::cout << " in " << Seconds(summary.elapsed) << ", " << summary.passes
                  << " whole pass(es)" << (cli::Interrupted() ? ", interrupted" : "") << "\n"
                  << "  late: " << summary.late << " (more than " << kLateAfter.count()
                  << " ms after their time)\n";
        for (const auto& [channel, count] : summary.skipped) {
            std::cout << "  skipped: " << count << " frame(s) of " << Utf8Text(channel)
                      << " (not mapped)\n";
        }
        if (summary.errorFrames > 0) {
            std::cout << "  left out: " << summary.errorFrames << " error frame(s)\n";
        }
        for (const auto& [why, kind] : summary.failures) {
            std::cout << "  not sent: " << kind.count << " frame(s), " << why << " (line";
            for (std::size_t i = 0; i < kind.firstLines.size(); ++i) {
                std::cout << (i == 0 ? " " : ", ") << kind.firstLines[i];
            }
            std::cout << (kind.count > kind.firstLines.size() ? ", ...)" : ")") << "\n";
        }
        std::cout << std::flush;
    }

    std::string path_;
    std::vector<std::string> mappingTexts_;
    std::optional<std::string> format_;
    std::optional<std::string> loopText_;
    bool ignoreTimes_ = false;
    std::optional<std::int64_t> gapMs_;
    std::optional<std::chrono::milliseconds> skipGaps_;
    std::optional<std::int64_t> maxFrames_;
};

}  // namespace

std::unique_ptr<Command> MakeReplayCommand() {
    return std::make_unique<ReplayCommand>();
}

}  // namespace tavikcan::tool
