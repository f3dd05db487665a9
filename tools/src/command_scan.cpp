// `tavikcan scan`: the bridges that announce themselves by beacon.
#include <iostream>

#include "command.h"
#include "environment.h"
#include "errors.h"
#include "json_output.h"
#include "session.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::tool {

namespace {

class ScanCommand final : public Command {
  public:
    ScanCommand() : Command("scan", "list the bridges that announce themselves by beacon") {}

    std::string Details() const override {
        return "Listens for the bridges' UDP beacons (--discovery-port) for --window ms; exit "
               "code 4 when none is heard.";
    }
    unsigned UsedCommonOptions() const override {
        return kDriverOption | kDiscoveryPortOption | kTraceOption | kJsonOption;
    }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddInteger(app, "--window", windowMs_, 1, 600000, "MS",
                        "how long to listen for beacons (default 3100)");
    }

    int Run(const CommonOptions& common) override {
        if (windowMs_) {
            SetEnvironment("TAVIKCAN_DISCOVERY_MS", std::to_string(*windowMs_));
        }
        Session session(common);
        session.Load();
        const auto bridges = session.Discover();
        if (common.json) {
            Json list = Json::array();
            for (const auto& bridge : bridges) {
                Json item;
                item["ip"] = IpText(*bridge);
                item["mac"] = MacText(*bridge);
                list.push_back(std::move(item));
            }
            Json result;
            result["bridges"] = std::move(list);
            PrintJson(result);
        } else if (bridges.empty()) {
            std::cout << "no bridge found\n";
        } else {
            for (const auto& bridge : bridges) {
                std::cout << bridge->ToString() << "\n";
            }
        }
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
