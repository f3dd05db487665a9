// `tavikcan monitor`: PDOs and emergencies live, with per-COB-ID counts at the end.
#include <iostream>
#include <map>
#include <mutex>

#include "commands.h"
#include "errors.h"
#include "interrupt.h"
#include "json_writer.h"
#include "output.h"
#include "session.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

int RunMonitor(const ParsedArguments& args) {
    if (!args.positionals.empty())
        throw UsageError("monitor takes no arguments");
    CommonOptions common = ReadCommonOptions(args);
    std::vector<std::uint32_t> cobIds;
    for (const auto& text : args.Values("cob-id")) {
        cobIds.push_back(
            static_cast<std::uint32_t>(ParseUnsigned(text, 0x1FFFFFFF, "COB-ID", true)));
    }
    if (cobIds.empty()) {
        for (std::uint32_t base : {0x180u, 0x280u, 0x380u, 0x480u}) {
            for (std::uint32_t node = 1; node <= 127; ++node)
                cobIds.push_back(base + node);
        }
    }
    std::optional<std::chrono::milliseconds> duration;
    if (auto text = args.Value("duration")) {
        duration =
            std::chrono::milliseconds(1000 * ParseInteger(*text, 1, 86400 * 365, "duration"));
    }

    std::optional<std::int32_t> pdoBuffer;
    if (auto text = args.Value("pdo-buffer"))
        pdoBuffer = static_cast<std::int32_t>(ParseInteger(*text, 1, 1 << 20, "PDO buffer size"));

    InstallInterruptHandler();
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
                line.Set("type", "pdo");
                line.Set("cobId", "0x" + Hex(pdo->CobId(), 3));
                line.Set("data", HexBytes(bytes));
                line.Set("count", n);
                std::cout << line.Dump() << std::endl;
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
                line.Set("type", "emergency");
                line.Set("node", static_cast<int>(emcy->NodeId()));
                line.Set("errorCode", "0x" + Hex(code, 4));
                line.Set("errorRegister", "0x" + Hex(emcy->ErrorRegister(), 2));
                line.Set("manufacturerData", HexBytes(bytes));
                line.Set("errorType", emcy->ErrorType());
                line.Set("bridgeError", emcy->BridgeError());
                std::cout << line.Dump() << std::endl;
            } else {
                std::cout << "EMCY node " << int{emcy->NodeId()} << " error code 0x" << Hex(code, 4)
                          << " register 0x" << Hex(emcy->ErrorRegister(), 2) << " data "
                          << HexBytes(bytes);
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
                  << IpText(*session.Bridge()) << (duration ? "" : " until interrupted (Ctrl-C)")
                  << std::endl;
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
            line.Set("type", "overrun");
            line.Set("pdoOverruns", overruns);
            std::cout << line.Dump() << std::endl;
        } else {
            std::cout << "PDO overrun: the driver's PDO buffer overflowed and PDOs were lost ("
                      << overruns << " overrun(s) so far)" << std::endl;
        }
    };
    while (!Interrupted() && (!duration || std::chrono::steady_clock::now() - start < *duration)) {
        SleepUnlessInterrupted(step);
        showOverruns();
    }
    can.RegisterApiEvents(false);
    can.RegisterEvents(nullptr, nullptr);
    showOverruns();

    std::lock_guard<std::mutex> guard(lock);
    if (json) {
        Json summary;
        summary.Set("type", "summary");
        Json perCobId;
        for (const auto& [cobId, n] : counts)
            perCobId.Set("0x" + Hex(cobId, 3), n);
        if (perCobId.IsNull())
            perCobId = Json::Object{};
        summary.Set("pdoCounts", std::move(perCobId));
        summary.Set("emergencies", emergencies);
        summary.Set("pdoOverruns", overrunsShown);
        std::cout << summary.Dump() << std::endl;
    } else {
        std::cout << "\ncounts:\n";
        for (const auto& [cobId, n] : counts)
            std::cout << "  0x" << Hex(cobId, 3) << ": " << n << "\n";
        std::cout << "  emergencies: " << emergencies << "\n";
        std::cout << "  PDO overruns: " << overrunsShown << std::endl;
    }
    return kExitOk;
}

}  // namespace tavikcan::tool
