// `tavikcan info`: the driver's version and the connected bridge's settings.
#include <iostream>

#include "bit_rate.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "session.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {
// Runs one maintenance query; a bridge without the function gives its error text.
template <class Query>
Json Ask(Query query, std::string& text) {
    // A query delivers its answer twice: as the returned Json for JSON output and through `text`
    // for the plain listing. When it throws an interop exception, the Json is null and `text`
    // holds the reason in parentheses. Other exceptions pass through and end the command.
    try {
        return query(text);
    } catch (const TavikCanInteropException& e) {
        // The text for the driver's result code is preferred; the exception's own message is used
        // when there is none.
        std::string reason = DriverResultText(e.ErrorCode());
        text = "(" + (reason.empty() ? e.Message() : reason) + ")";
        return Json();
    }
}

// Collects all the answers first and prints them at the end in one of two forms, so a failure to
// load or connect leaves no partial output.
class InfoCommand final : public Command {
  public:
    InfoCommand()
        : Command("info", "show the driver's version and the bridge's settings and firmware") {}

    std::string Details() const override {
        return "Shows the driver's file and version, and of the bridge: its address, port and "
               "bus, firmware, CAN node id and bit rate (the baud rate index and its kbit/s), "
               "last error and reset code. A bridge without maintenance commands (a stock "
               "socketcand) shows why for each (null in JSON).";
    }

    void Define(CLI::App&, cli::HelpFormatter&) override {}

    int Run(const CommonOptions& common) override {
        Session session(common);
        session.Load();
        TavikCanInterface& can = session.Can();
        // The driver's details need no bridge and are read before connecting. Without a version
        // object, the name used for loading stands in for the file name.
        auto version = can.DllVersion();
        std::string file = version ? version->FileName() : can.DllName();
        std::string fileVersion = version ? version->FileVersion() : "";
        session.Connect();

        std::string firmwareText, configText, errorText, resetText;
        // Each value has its own Ask call, so a bridge that refuses one query can still answer the
        // others.
        Json firmware = Ask(
            [&](std::string& t) {
                // The bytes are filled in by the call and joined as decimal numbers: 1 and 4 give
                // "1.4". JSON carries the same string.
                std::uint8_t major = 0, minor = 0;
                can.GetFirmwareVersion(major, minor);
                t = std::to_string(major) + "." + std::to_string(minor);
                return Json(t);
            },
            firmwareText);
        Json config = Ask(
            [&](std::string& t) {
                std::uint8_t nodeId = 0;
                std::int32_t baud = 0;
                can.GetBridgeConfiguration(nodeId, baud);
                t = "node id " + std::to_string(nodeId) + ", baud rate index " +
                    std::to_string(baud) + " (" + BitRateText(baud) + ")";
                // An index without a known bit rate gives null for the rate, while the index
                // itself is still reported.
                const auto kbit = BitRateKbit(baud);
                Json j;
                j["nodeId"] = static_cast<int>(nodeId);
                j["baudRateIndex"] = baud;
                j["bitRateKbit"] = kbit ? Json(*kbit) : Json();
                return j;
            },
            configText);
        Json lastError = Ask(
            [&](std::string& t) {
                std::int32_t code = can.GetLastBridgeError();
                // Zero reads "0 (none)"; another code is shown as the bare number.
                t = std::to_string(code) + (code == 0 ? " (none)" : "");
                return Json(code);
            },
            errorText);
        Json resetCode = Ask(
            [&](std::string& t) {
                std::int32_t code = can.GetLastBridgeResetCode();
                // Codes outside 0 to 2 get no explanation, so 7 prints as "7". JSON has just the
                // number in each case.
                const char* why = code == 0   ? " (power-on)"
                                  : code == 1 ? " (reset by a client)"
                                  : code == 2 ? " (configuration change)"
                                              : "";
                t = std::to_string(code) + why;
                return Json(code);
            },
            resetText);

        if (common.json) {
            Json result;
            // JSON text must be UTF-8, which a file path need not be, so the path is converted
            // first.
            result["driver"] = Utf8Text(file);
            result["driverVersion"] = fileVersion;
            const BridgeTarget& target = session.Target();
            // Bridge() is dereferenced here and in the plain listing, so both rely on the
            // successful Connect() above. An unknown MAC comes back empty and becomes null in
            // JSON.
            const std::string mac = MacText(*session.Bridge());
            result["bridge"] = target.host;
            // The port and bus are optional in the target; what was not given is null, so the keys
            // are present either way.
            result["port"] = target.port ? Json(*target.port) : Json();
            result["bus"] = target.bus ? Json(*target.bus) : Json();
            result["mac"] = mac.empty() ? Json() : Json(mac);
            result["firmware"] = firmware;
            result["configuration"] = config;
            result["lastBridgeError"] = lastError;
            result["lastResetCode"] = resetCode;
            PrintJson(result);
        } else {
            // The labels are padded to 17 columns to line up the values. A missing version reads
            // "(none)" here but is an empty string in JSON.
            std::cout << "driver:          " << file << "\n"
                      << "driver version:  " << (fileVersion.empty() ? "(none)" : fileVersion)
                      << "\n"
                      << "bridge:          " << session.Target().Describe()
                      << (MacText(*session.Bridge()).empty()
                              ? ""
                              : " (MAC " + MacText(*session.Bridge()) + ")")
                      << "\n"
                      << "firmware:        " << firmwareText << "\n"
                      << "configuration:   " << configText << "\n"
                      << "last error:      " << errorText << "\n"
                      << "last reset code: " << resetText << "\n";
        }
        return kExitOk;
    }
};

}  // namespace

// The only way to create the command from outside, since its class is local to this file.
std::unique_ptr<Command> MakeInfoCommand() {
    return std::make_unique<InfoCommand>();
}

}  // namespace tavikcan::tool
