// `tavikcan scan`: the bridges that announce themselves by beacon, with what their
// beacons say.
#include <iostream>

#include "command.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::tool {

namespace {

// Prints the bridges a discovery round returns, as a table or as JSON. Run hands the listening
// window to the process environment, loads the session, asks it to discover, and copies each
// bridge into a row with its optional beacon. Both output forms are built from the same rows, so
// they differ only in how they show a value that is absent. The exit code depends on whether any
// bridge was found, not on the output form.
class ScanCommand final : public Command {
  public:
    ScanCommand() : Command("scan", "list the bridges that announce themselves by beacon") {}

    std::string Details() const override {
        return "Listens for the bridges' UDP beacons (--discovery-port) for --window ms and "
               "shows each bridge once: its IP and MAC, and from its beacon the TCP port, the "
               "bus and the bridge's name (\"-\" where the driver does not tell them). Exit code "
               "4 when none is heard. When stderr is a terminal, says first what it waits for.";
    }
    unsigned UsedCommonOptions() const override {
        return kDriverOption | kDiscoveryPortOption | kTraceOption | kJsonOption;
    }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddTime(app, "--window", windowMs_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(1), std::chrono::milliseconds(600000), "MS",
                     "how long to listen for beacons (default 3100)");
    }

    int Run(const CommonOptions& common) override {
        // Left alone when --window was not given, so a value already in the environment stays in
        // force. It is set before the session is created and loaded, because discovery gets the
        // window from nowhere else in this method.
        if (windowMs_) {
            SetEnvironment("TAVIKCAN_DISCOVERY_MS", std::to_string(*windowMs_));
        }
        Session session(common);
        session.Load();
        const auto bridges = session.Discover();
        struct Row {
            std::string ip, mac;
            std::optional<BridgeBeacon> beacon;
        };
        std::vector<Row> rows;
        for (const auto& bridge : bridges) {
            rows.push_back({IpText(*bridge), MacText(*bridge), session.Beacon(*bridge)});
        }
        if (common.json) {
            // Starts as an array, so an empty result still prints as an empty list rather than
            // null.
            Json list = Json::array();
            for (const auto& row : rows) {
                Json item;
                item["ip"] = row.ip;
                item["mac"] = row.mac.empty() ? Json() : Json(row.mac);
                // A default Json is null: without a beacon, port, bus and name are null. A beacon
                // with an empty name gives an empty string instead, which keeps the two cases
                // apart.
                item["port"] = row.beacon ? Json(row.beacon->port) : Json();
                item["bus"] = row.beacon ? Json(row.beacon->bus) : Json();
                item["name"] = row.beacon ? Json(Utf8Text(row.beacon->name)) : Json();
                list.push_back(std::move(item));
            }
            Json result;
            result["bridges"] = std::move(list);
            PrintJson(result);
        } else if (rows.empty()) {
            std::cout << "no bridge found\n";
        } else {
            std::vector<std::vector<std::string>> table{{"IP", "MAC", "PORT", "BUS", "NAME"}};
            for (const auto& row : rows) {
                // The table keeps the same distinction: no beacon shows "-", an empty name shows a
                // pair of quotes.
                const auto& b = row.beacon;
                table.push_back({row.ip, row.mac.empty() ? "-" : row.mac,
                                 b ? std::to_string(b->port) : "-", b ? b->bus : "-",
                                 !b                ? "-"
                                 : b->name.empty() ? "\"\""
                                                   : Printable(b->name)});
            }
            PrintTable(table);
        }
        // Finding nothing is reported by the exit code in JSON mode too, where the document itself
        // looks normal.
        return bridges.empty() ? kExitBridge : kExitOk;
    }

  private:
    std::optional<std::int64_t> windowMs_;
};

}  // namespace

std::unique_ptr<Command> MakeScanCommand() {
    return std::make_unique<ScanCommand>();
}

}  // namespace tavikcan::tool
