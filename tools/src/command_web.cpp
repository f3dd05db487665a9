// `tavikcan web`: the bus in a browser. Serves one page (its files built into the
// program) with a JSON API and a stream of batches for the bridge it connects to; prints
// the page's URL with its token on stdout and runs until Ctrl-C. The work is the master
// library's (NetworkView and the rest, through web/web_backend.h); this only wires it.
#include <csignal>
#include <iostream>
#include <thread>

#include "arguments.h"
#include "command.h"
#include "environment.h"
#include "errors.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/network_file.h"
#include "tavikcan/master/network_view.h"
#include "tavikcan/open_driver/results.h"
#include "web/web_backend.h"
#include "web/web_security.h"
#include "web/web_server.h"

namespace tavikcan::tool {

namespace {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

constexpr std::chrono::milliseconds kPoll{100};

// HOST:PORT of --listen; [ADDRESS]:PORT for IPv6.
std::pair<std::string, std::uint16_t> ParseListen(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw UsageError("--listen takes HOST:PORT (127.0.0.1:8080), not '" + text + "'");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string portText = text.substr(colon + 1);
    if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5 ||
        std::stoul(portText) > 65535)
        throw UsageError("--listen: the port must be 0..65535 (0: any free one), not '" + portText +
                         "'");
    return {host, static_cast<std::uint16_t>(std::stoul(portText))};
}

std::pair<std::uint8_t, std::string> ParseEds(const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size())
        throw UsageError("--eds takes NODE=FILE (5=device.eds), not '" + text + "'");
    return {ParseNodeId(text.substr(0, equals)), text.substr(equals + 1)};
}

master::eds::EdsFile ReadDescription(const std::string& path) {
    try {
        master::eds::EdsFile file = master::eds::ReadEdsFile(cli::PathFromUtf8(path));
        for (const std::string& line : file.warnings.Lines())
            cli::PrintWarning("tavikcan", "EDS " + file.origin + ": " + line);
        return file;
    } catch (const master::eds::EdsError& error) {
        throw ToolError(kExitUsage, error.what());
    }
}

class WebCommand final : public Command {
  public:
    WebCommand()
        : Command("web", "the bus in a browser: nodes, bus load, PDO plots, trace and actions") {}

    std::string Details() const override {
        return "Serves one page for the bridge it connects to and prints its URL on stdout "
               "(\"http://127.0.0.1:8080/?token=...\", the first line), then runs until "
               "interrupted (Ctrl-C). The page shows the bus (bit rate, load, frames per second "
               "by service, overruns, bus errors), the nodes (state from their heartbeats, "
               "identity, boot result, emergencies), the object dictionary of each node with an "
               "EDS (--eds, or the network file's DCFs) to read, write and watch, the PDOs by "
               "name with plots, the whole bus as `monitor --all` decodes it, and actions: "
               "NMT, SYNC, SDO file transfer, DCF, LSS assign-all, the boot of --network. The "
               "JSON API behind it is in docs/web-api.md.\n\n"
               "Safe by default: it listens on loopback unless --listen names another address "
               "(then it warns on stderr); every request must name this server in its Host "
               "header (localhost and 127.0.0.1 with the port are taken too), and every request "
               "that changes something must carry the token of the URL in its X-Token header and "
               "come from the page's own origin. The token is new at every start. --listen "
               "HOST:0 takes any free port.\n\n"
               "The whole bus comes through the open driver's capture export; with another "
               "driver the nodes' states come from the driver's node table, and the trace and "
               "the PDO values stay empty. When the bridge goes away, says so on stderr and ends "
               "with exit code 4.";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kNone; }
    unsigned UsedCommonOptions() const override { return kAllCommonOptions & ~kJsonOption; }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddText(app, "--listen", listen_, "HOST:PORT",
                     "where the page is served (default 127.0.0.1:8080; port 0: any free one)",
                     [](const std::string& text) { ParseListen(text); });
        cli::AddRepeatable(app, "--eds", edsTexts_, "NODE=FILE",
                           "the EDS (or DCF) of a node: names, object dictionary, PDO layout; "
                           "repeatable")
            ->check(cli::Checked([](const std::string& text) { ParseEds(text); }));
        cli::AddText(app, "--network", network_, "FILE",
                     "the network file: names, heartbeat limits, the slaves' DCFs, and the "
                     "page's boot");
        cli::AddInteger(app, "--capture-buffer", captureBuffer_, 1, TAVIKCAN_MAX_CAPTURE_CAPACITY,
                        "N", "frames the driver keeps until the server takes them (default 65536)");
    }

    int Run(const CommonOptions& common) override {
        const auto [host, port] = ParseListen(listen_);
        master::NetworkView view;
        web::BackendOptions options;
        options.captureBuffer = captureBuffer_;
        std::set<std::uint8_t> described;
        for (const std::string& text : edsTexts_) {
            const auto [node, path] = ParseEds(text);
            view.SetNodeDescription(node, ReadDescription(path));
            described.insert(node);
        }
        if (network_) {
            master::NetworkDescription network =
                master::ReadNetworkFile(cli::PathFromUtf8(*network_));
            for (const std::string& warning : network.warnings)
                cli::PrintWarning("tavikcan", warning);
            view.SetNetwork(network);
            for (const master::SlaveDescription& slave : network.slaves) {
                if (!slave.dcf.empty() && described.count(slave.nodeId) == 0)
                    view.SetNodeDescription(slave.nodeId,
                                            ReadDescription(cli::PathToUtf8(slave.dcf)));
            }
            // The driver's SDO answer time-out, read when it loads: the file's, unless the
            // user set the driver's variable (as `tavikcan boot`).
            if (!HasEnvironment("TAVIKCAN_SDO_TIMEOUT_MS"))
                SetEnvironment("TAVIKCAN_SDO_TIMEOUT_MS",
                               std::to_string(network.master.sdoTimeout));
            options.network = std::move(network);
        }
        if (!web::IsLoopbackHost(host))
            cli::PrintWarning("tavikcan", "--listen " + listen_ +
                                              ": the page is reachable from other machines "
                                              "(the token is all that guards its actions)");

        cli::InstallInterruptHandler();
#ifndef _WIN32
        // A browser that goes away mid-answer must not end the program.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        Session session(common);
        session.Load();
        session.Connect();
        web::WebBackend backend(session.Can(), *session.Bridge(), session.DriverPath(), view,
                                std::move(options));
        backend.Start();
        if (!backend.CaptureAvailable())
            cli::PrintWarning("tavikcan",
                              "this driver cannot show the whole bus (no capture export): the "
                              "page shows the nodes' states from the driver, no trace and no "
                              "PDO values");
        const BridgeTarget& target = session.Target();
        web::WebServer server(view, backend,
                              {target.host, target.port ? std::to_string(*target.port) : "",
                               target.bus.value_or(""), session.DriverPath()});
        server.Bind(host, port);
        std::cout << server.Guard().Url() << std::endl;
        std::cerr << "serving the bus of " << target.Name() << " until interrupted (Ctrl-C)"
                  << std::endl;
        std::thread listener([&server] { server.Listen(); });
        std::string lost;
        while (!cli::Interrupted() && (lost = backend.Lost()).empty())
            cli::SleepUnlessInterrupted(kPoll);
        server.Stop();
        listener.join();
        backend.Stop();
        if (!lost.empty())
            throw ToolError(kExitBridge, "the bridge " + target.Name() + " went away: " + lost);
        return kExitOk;
    }

  private:
    std::string listen_ = "127.0.0.1:8080";
    std::vector<std::string> edsTexts_;
    std::optional<std::string> network_;
    std::uint32_t captureBuffer_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeWebCommand() {
    return std::make_unique<WebCommand>();
}

}  // namespace tavikcan::tool
