// `tavikcan scan`: the bridges that announce themselves by beacon.
#include <iostream>

#include "commands.h"
#include "environment.h"
#include "errors.h"
#include "json_writer.h"
#include "session.h"

namespace tavikcan::tool {

int RunScan(const ParsedArguments& args) {
    if (!args.positionals.empty())
        throw UsageError("scan takes no arguments");
    CommonOptions common = ReadCommonOptions(args);
    if (auto window = args.Value("window")) {
        SetEnvironment("TAVIKCAN_DISCOVERY_MS",
                       std::to_string(ParseInteger(*window, 1, 600000, "window")));
    }
    Session session(common);
    session.Load();
    auto bridges = session.Discover();
    if (common.json) {
        Json list = Json::Array{};
        for (const auto& bridge : bridges) {
            Json item;
            item.Set("ip", IpText(*bridge));
            item.Set("mac", MacText(*bridge));
            list.Push(std::move(item));
        }
        Json result;
        result.Set("bridges", std::move(list));
        std::cout << result.Dump() << std::endl;
    } else if (bridges.empty()) {
        std::cout << "no bridge found\n";
    } else {
        for (const auto& bridge : bridges)
            std::cout << bridge->ToString() << "\n";
    }
    return bridges.empty() ? kExitBridge : kExitOk;
}

}  // namespace tavikcan::tool
