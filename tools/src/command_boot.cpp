// `tavikcan boot FILE`: the CiA 302-2 boot of the network a network file describes,
// through the master library's NetworkBoot; progress per node, a table at the end, and
// with --watch the heartbeats watched until interrupted.
#include <iostream>

#include "boot_view.h"
#include "command.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/master/boot_error_letters.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/network_file.h"

namespace tavikcan::tool {

namespace {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

// How often the main thread looks for Ctrl-C while watching.
constexpr std::chrono::milliseconds kWatchPoll{200};

// The path comes from the command line as UTF-8 and is converted to a platform path before the
// file is opened.
master::NetworkDescription LoadNetwork(const std::string& path) {
    return master::ReadNetworkFile(cli::PathFromUtf8(path));
}

// Builds the object for one slave, shared by the final report and by the watch, which adds its own
// "type" to it.
Json SlaveJson(const master::SlaveBootReport& slave) {
    Json json;
    json["node"] = slave.nodeId;
    json["name"] = Utf8Text(slave.name);
    json["mandatory"] = slave.mandatory;
    json["result"] = master::SlaveBootResultName(slave.result);
    // A letter that is not in the table gives a null pointer. The three fields that depend on it
    // then become JSON null rather than being left out, so each slave object has the same keys.
    const master::BootErrorLetter* letter = master::FindBootErrorLetter(slave.letter);
    json["letter"] = letter == nullptr ? Json(nullptr) : Json(std::string(1, slave.letter));
    json["meaning"] = letter == nullptr ? Json(nullptr) : Json(letter->meaning);
    json["cause"] = letter == nullptr ? Json(nullptr) : Json(letter->cause);
    json["detail"] = Utf8Text(slave.detail);
    json["downloaded"] = slave.downloaded;
    json["downloadNeeded"] = slave.downloadNeeded;
    json["entriesWritten"] = slave.entriesWritten;
    json["started"] = slave.started;
    // Dividing by a double keeps the milliseconds: 1234 becomes 1.234, not 1.
    json["seconds"] = static_cast<double>(slave.duration.count()) / 1000.0;
    return json;
}

// Holds the parsed arguments in members that Define binds and Run reads. Run does the boot once,
// reports it, and hands the same NetworkBoot and view on to Watch when asked.
class BootCommand final : public Command {
  public:
    BootCommand()
        : Command("boot",
                  "boot the network a network file describes (CiA 302-2), every node at once") {}

    std::string Details() const override {
        return "Boots every slave of FILE (a network file, YAML with the keys of dcfgen's bus "
               "description) at once: reset communication and its boot-up, the identity check "
               "(0x1000, 0x1018), the state check, the configuration check by 0x1020 (no "
               "download when it matches), the download of the slave's DCF, its PDOs and extra "
               "writes, the heartbeat producer time and the first heartbeat, then NMT start, "
               "node by node or all at once (start_all_nodes). Time-outs and retries come from "
               "the file's master section.\n\n"
               "On a terminal each node has a line that changes as it moves through the steps; "
               "otherwise one line per step. At the end a table: node, name, result, the error "
               "status letter (A..O) with its meaning and its usual cause, the time taken; and "
               "what went wrong, for each failed node. Exit code 0 when every mandatory slave "
               "booted (an optional one that failed does not fail the boot), else 1.\n\n"
               "--dry-run only checks the identity and the configuration stamp: nothing is "
               "written, reset or started. --watch keeps the master running after the boot: "
               "a heartbeat that is lost is reported (node, time, last state) and a node that "
               "boots again is booted again where the file says boot: true; Ctrl-C ends it. "
               "With --json one object per step (type \"step\"), per loss (\"loss\"), per "
               "boot again (\"reboot\") and per node the file does not list that appears "
               "(\"unlisted\"), and at the end the report (type \"report\").";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kLines; }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        help.SetUsage(&app, "FILE [--dry-run] [--watch] [OPTIONS]");
        app.add_option("FILE", file_, "the network file")->required()->type_name("");
        cli::AddFlag(app, "--dry-run", dryRun_,
                     "check identities and configuration stamps only; write nothing");
        cli::AddFlag(app, "--watch", watch_,
                     "after the boot, watch the heartbeats until interrupted (Ctrl-C)");
    }

    int Run(const CommonOptions& common) override {
        // Refused before the network file is read or a driver loaded, since a dry run starts
        // nothing whose heartbeats could be watched.
        if (dryRun_ && watch_) {
            throw UsageError("--watch needs a boot: not with --dry-run");
        }
        const master::NetworkDescription network = LoadNetwork(file_);
        // Warnings go to standard error, so with --json standard output still holds nothing but
        // JSON lines.
        for (const std::string& warning : network.warnings) {
            std::cerr << "tavikcan: warning: " << warning << std::endl;
        }
        // The driver's SDO answer time-out, read when it loads: the file's, unless the
        // user set the driver's variable.
        if (!HasEnvironment("TAVIKCAN_SDO_TIMEOUT_MS")) {
            // This has to come before session.Load(): a value set after the driver has loaded
            // would not be seen.
            SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS", std::to_string(network.master.sdoTimeout));
        }
        // Installed before the session connects and the boot starts, so an early Ctrl-C is already
        // recorded by the handler. Without --watch the handler is not installed here.
        if (watch_) {
            cli::InstallInterruptHandler();
        }
        Session session(common);
        session.Load();
        session.Connect();
        // Declared after the session, whose CAN object it is given, so it is destroyed before the
        // session is.
        master::NetworkBoot boot(session.Can(), network);
        // --json decides first, even on a terminal; only without it does the kind of standard
        // output choose between changing lines and one line per step.
        const BootView::Mode mode = common.json          ? BootView::Mode::kJson
                                    : StdoutIsTerminal() ? BootView::Mode::kTerminal
                                                         : BootView::Mode::kLines;
        BootView view(mode, network);
        view.Begin();
        master::BootOptions options;
        options.dryRun = dryRun_;
        // The lambda holds a reference to view, which stays alive for the whole call. Run gives
        // back the finished report, so the code below needs no results from the view.
        const master::BootReport report = boot.Run(
            options, [&view](const master::BootProgress& progress) { view.Show(progress); });
        Report(report, common.json, view);
        // The watch follows a failed boot too; success is not a condition here.
        if (watch_) {
            Watch(boot, view, common.json);
        }
        // The code comes from the report of the first boot. A heartbeat lost or a node booted
        // again during the watch does not change it.
        return report.Succeeded() ? kExitOk : kExitFailure;
    }

  private:
    // With JSON the whole report is one object and the function returns early, so neither the
    // table nor the closing sentence gets into the stream of JSON lines.
    static void Report(const master::BootReport& report, bool json, BootView& view) {
        if (json) {
            Json document;
            document["type"] = "report";
            document["dryRun"] = report.dryRun;
            document["succeeded"] = report.Succeeded();
            document["seconds"] = static_cast<double>(report.duration.count()) / 1000.0;
            Json slaves = Json::array();
            for (const master::SlaveBootReport& slave : report.slaves) {
                slaves.push_back(SlaveJson(slave));
            }
            document["slaves"] = std::move(slaves);
            PrintJson(document);
            return;
        }
        view.Note("");
        BootView::PrintTable(report);
        std::cout << (report.Succeeded() ? "boot succeeded"
                                         : "boot failed: a mandatory slave failed")
                  << " in " << report.duration.count() << " ms" << std::endl;
    }

    // Registers three callbacks with the boot, for losses, for slaves booted again or unlisted,
    // and for progress, then keeps this thread waiting until Ctrl-C. The callbacks copy json but
    // refer to view, so view must outlive the watching.
    static void Watch(master::NetworkBoot& boot, BootView& view, bool json) {
        if (!json) {
            // Written to standard error, like the closing message, so that redirected standard
            // output holds only the events.
            std::cerr << "watching heartbeats until interrupted (Ctrl-C)" << std::endl;
        }
        boot.Watch(
            [&view, json](const master::HeartbeatLoss& loss) {
                if (json) {
                    Json line;
                    line["type"] = "loss";
                    line["node"] = loss.nodeId;
                    line["name"] = Utf8Text(loss.name);
                    // Seconds since the epoch of the clock behind loss.at, with microseconds as
                    // the fraction: a count of 1500000 gives 1.5. Going through double keeps the
                    // part below one second.
                    line["time"] =
                        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                loss.at.time_since_epoch())
                                                .count()) /
                        1e6;
                    line["lastState"] = NodeStateName(loss.lastState);
                    line["silenceMs"] = loss.silence.count();
                    PrintJson(line);
                    return;
                }
                view.Note("node " + std::to_string(loss.nodeId) + " " + loss.name +
                          ": heartbeat lost after " + std::to_string(loss.silence.count()) +
                          " ms of silence (last state " + NodeStateName(loss.lastState) + ")");
            },
            [&view, json](const master::SlaveBootReport& slave) {
                // One callback serves two events: a listed node that was booted again, and a node
                // the network file does not name. The result tells them apart, and both the JSON
                // type and the text depend on it.
                const bool unlisted = slave.result == master::SlaveBootResult::kUnlisted;
                if (json) {
                    // SlaveJson sets no "type", so the line gets it here; without it a reader
                    // could not tell these objects from one another.
                    Json line = SlaveJson(slave);
                    line["type"] = unlisted ? "unlisted" : "reboot";
                    PrintJson(line);
                    return;
                }
                if (unlisted) {
                    view.Note("node " + std::to_string(slave.nodeId) +
                              ": not listed (A): " + slave.detail);
                    return;
                }
                std::string text = "node " + std::to_string(slave.nodeId) + " " + slave.name +
                                   ": booted again: " + master::SlaveBootResultName(slave.result);
                // A zero letter means there is none to show, so the parentheses are left out. With
                // 'B' the text gains " (B)" before the detail.
                if (slave.letter != 0) {
                    text += std::string(" (") + slave.letter + ")";
                }
                view.Note(text + ", " + slave.detail);
            },
            [&view, json](const master::BootProgress& progress) {
                // Steps of a later boot are shown only as JSON. In the text modes the notes above
                // already give its outcome in one line.
                if (json) {
                    view.Show(progress);
                }
            });
        // Waits in slices of 200 ms and looks at the interrupt flag between them; the events
        // themselves arrive through the callbacks.
        while (!cli::Interrupted()) {
            cli::SleepUnlessInterrupted(kWatchPoll);
        }
        // Stopped while view still exists: Run declares view after boot and so destroys it first,
        // and the callbacks would be left with a dangling reference.
        boot.Stop();
        if (!json) {
            std::cerr << "watch ended (" << cli::InterruptName() << ")" << std::endl;
        }
    }

    // Filled by the parser through the references Define hands over, so the command object must
    // live until Run has finished.
    std::string file_;
    bool dryRun_ = false;
    bool watch_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeBootCommand() {
    return std::make_unique<BootCommand>();
}

}  // namespace tavikcan::tool
