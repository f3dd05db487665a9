// `tavikcan monitor`: PDOs and emergencies live, with per-COB-ID counts at the end.
#include <iostream>
#include <map>
#include <mutex>

#include "arguments.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "session.h"
#include "tavikcan/cli/interrupt.h"
#include "tavikcan/cli/options.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

class MonitorCommand final : public Command {
  public:
    MonitorCommand()
        : Command("monitor", "show PDOs and emergencies live, with per-COB-ID counts") {}

    std::string Details() const override {
        return "Runs until interrupted (Ctrl-C) or --duration ends, then prints the counts (with "
               "--json: a last object of type \"summary\"). Lost PDOs (the driver's buffer "
               "overflowed) are shown as they happen.";
    }
    JsonOutput JsonMode() const override { return JsonOutput::kLines; }

    void Define(CLI::App& app, cli::HelpFormatter&) override {
        cli::AddRepeatable(app, "--cob-id", cobIdTexts_, "HEX",
                           "COB-ID to receive (default: TPDO1..4 of every node, 0x181-0x4FF); "
                           "repeatable")
            ->check(cli::Checked([](const std::string& text) { ParseCobId(text); }));
        app.add_option_function<std::string>(
               "--duration",
               [this](const std::string& text) {
                   duration_ = std::chrono::seconds(ParseInteger(text, 1, kLongest, "value"));
               },
               "stop after this many seconds (default: until interrupted)")
            ->type_name("S")
            ->check(cli::IntegerIn(1, kLongest));
        cli::AddInteger(app, "--pdo-buffer", pdoBuffer_, 1, 1 << 20, "N",
                        "PDOs the driver keeps until they are fetched (default: the driver's); "
                        "when it overflows, the overrun is shown");
    }

    int Run(const CommonOptions& common) override {
        std::vector<std::uint32_t> cobIds;
        for (const auto& text : cobIdTexts_)
            cobIds.push_back(ParseCobId(text));
        if (cobIds.empty()) {
            for (std::uint32_t base : {0x180u, 0x280u, 0x380u, 0x480u}) {
                for (std::uint32_t node = 1; node <= 127; ++node)
                    cobIds.push_back(base + node);
            }
        }
        const std::optional<std::chrono::milliseconds> duration = duration_;
        const std::optional<std::int32_t> pdoBuffer = pdoBuffer_;

        cli::InstallInterruptHandler();
        Session session(common);
        session.Load();
        session.Connect();
        auto& can = session.Can();
        if (pdoBuffer)
            can.SetPdoBufferSize(*pdoBuffer);

        // Subscribers run on "Pdo Receive" and "Emcy Receive"; the lock keeps their lines
        // whole and guards the counts. No library call runs under it.
        std::mutex lock;
        std::map<std::uint32_t, std::uint64_t> counts;
        std::uint64_t emergencies = 0;
        bool json = common.json;
        can.RegisterEvents(
            [&](std::shared_ptr<TavikCanPdo> pdo) {
                if (!pdo)
                    return;
                const ByteArray& data = pdo->Data();
                std::size_t size = data ? std::min<std::size_t>(pdo->Size(), data.size()) : 0;
                std::span<const std::uint8_t> bytes(data.data(), size);
                std::lock_guard<std::mutex> guard(lock);
                std::uint64_t n = ++counts[pdo->CobId()];
                if (json) {
                    Json line;
                    line["type"] = "pdo";
                    line["cobId"] = "0x" + Hex(pdo->CobId(), 3);
                    line["data"] = HexBytes(bytes);
                    line["count"] = n;
                    PrintJson(line);
                } else {
                    std::cout << "PDO  0x" << Hex(pdo->CobId(), 3) << " [" << size << "] "
                              << HexBytes(bytes) << "  #" << n << std::endl;
                }
            },
            [&](std::shared_ptr<TavikCanEmergency> emcy) {
                if (!emcy)
                    return;
                const ByteArray& field = emcy->ManufacturerErrorField;
                std::span<const std::uint8_t> bytes(field.data(), field ? field.size() : 0);
                std::lock_guard<std::mutex> guard(lock);
                ++emergencies;
                std::uint16_t code = static_cast<std::uint16_t>(emcy->ErrorCode());
                if (json) {
                    Json line;
                    line["type"] = "emergency";
                    line["node"] = static_cast<int>(emcy->NodeId());
                    line["errorCode"] = "0x" + Hex(code, 4);
                    line["errorRegister"] = "0x" + Hex(emcy->ErrorRegister(), 2);
                    line["manufacturerData"] = HexBytes(bytes);
                    line["errorType"] = emcy->ErrorType();
                    line["bridgeError"] = emcy->BridgeError();
                    PrintJson(line);
                } else {
                    std::cout << "EMCY node " << int{emcy->NodeId()} << " error code 0x"
                              << Hex(code, 4) << " register 0x" << Hex(emcy->ErrorRegister(), 2)
                              << " data " << HexBytes(bytes);
                    if (emcy->ErrorType() != 0)
                        std::cout << " (bridge error " << emcy->BridgeError() << ")";
                    std::cout << std::endl;
                }
            });
        for (auto cobId : cobIds) {
            auto pdo = std::make_shared<TavikCanPdo>();
            pdo->CobId(cobId);
            can.RegisterPdo(pdo);
        }
        can.RegisterApiEvents(true);
        if (!json) {
            std::lock_guard<std::mutex> guard(lock);
            std::cout << "monitoring " << cobIds.size() << " COB-ID(s) and emergencies on "
                      << IpText(*session.Bridge())
                      << (duration ? "" : " until interrupted (Ctrl-C)") << std::endl;
        }
        auto step = std::chrono::milliseconds(200);
        auto start = std::chrono::steady_clock::now();
        // The driver's PDO buffer may overflow when PDOs come faster than they are taken:
        // each time the library's overrun count grows, say so, so that a gap in the counts
        // is never silent.
        std::uint64_t overrunsShown = 0;
        const auto showOverruns = [&] {
            const std::uint64_t overruns = can.PdoOverrunCount();
            if (overruns == overrunsShown)
                return;
            overrunsShown = overruns;
            std::lock_guard<std::mutex> guard(lock);
            if (json) {
                Json line;
                line["type"] = "overrun";
                line["pdoOverruns"] = overruns;
                PrintJson(line);
            } else {
                std::cout << "PDO overrun: the driver's PDO buffer overflowed and PDOs were lost ("
                          << overruns << " overrun(s) so far)" << std::endl;
            }
        };
        while (!cli::Interrupted() &&
               (!duration || std::chrono::steady_clock::now() - start < *duration)) {
            cli::SleepUnlessInterrupted(step);
            showOverruns();
        }
        can.RegisterApiEvents(false);
        can.RegisterEvents(nullptr, nullptr);
        showOverruns();

        std::lock_guard<std::mutex> guard(lock);
        if (json) {
            Json summary;
            summary["type"] = "summary";
            Json perCobId = Json::object();
            for (const auto& [cobId, n] : counts)
                perCobId["0x" + Hex(cobId, 3)] = n;
            summary["pdoCounts"] = std::move(perCobId);
            summary["emergencies"] = emergencies;
            summary["pdoOverruns"] = overrunsShown;
            PrintJson(summary);
        } else {
            std::cout << "\ncounts:\n";
            for (const auto& [cobId, n] : counts)
                std::cout << "  0x" << Hex(cobId, 3) << ": " << n << "\n";
            std::cout << "  emergencies: " << emergencies << "\n";
            std::cout << "  PDO overruns: " << overrunsShown << std::endl;
        }
        return kExitOk;
    }

  private:
    static constexpr std::int64_t kLongest = 86400LL * 366;

    static std::uint32_t ParseCobId(const std::string& text) {
        return static_cast<std::uint32_t>(ParseUnsigned(text, 0x1FFFFFFF, "COB-ID", true));
    }

    std::vector<std::string> cobIdTexts_;
    std::optional<std::chrono::seconds> duration_;
    std::optional<std::int32_t> pdoBuffer_;
};

}  // namespace

std::unique_ptr<Command> MakeMonitorCommand() {
    return std::make_unique<MonitorCommand>();
}

}  // namespace tavikcan::tool
