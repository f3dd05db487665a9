#include "errors.h"

#include <new>

#include "arguments.h"
#include "json_output.h"
#include "output.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/open_driver/results.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

std::string DriverResultText(std::int32_t result) {
    switch (result) {
        case TAVIKCAN_RESULT_SUCCESS:
            return "success";
        case TAVIKCAN_RESULT_FAILED:
            return "failed";
        case TAVIKCAN_RESULT_NOT_CONNECTED:
            return "not connected to a bridge";
        case TAVIKCAN_RESULT_TIMEOUT:
            return "no answer in time";
        case TAVIKCAN_RESULT_REFUSED_BY_BRIDGE:
            return "refused by the bridge";
        case TAVIKCAN_RESULT_INVALID_ARGUMENT:
            return "invalid argument";
        case TAVIKCAN_RESULT_NO_PDO_PENDING:
            return "no PDO pending";
        case TAVIKCAN_RESULT_NOT_SUPPORTED:
            return "not supported by this bridge";
        case TAVIKCAN_RESULT_BUFFER_OVERRUN:
            return "buffer too small";
        case TAVIKCAN_RESULT_SDO_ABORTED:
            return "aborted by the node";
        case TAVIKCAN_RESULT_PROTOCOL_ERROR:
            return "protocol error";
        case TAVIKCAN_RESULT_CONNECTION_LOST:
            return "connection to the bridge lost";
        case TAVIKCAN_RESULT_CONNECT_FAILED:
            return "cannot open the connection to the bridge";
        case TAVIKCAN_RESULT_INTERNAL_ERROR:
            return "internal error of the driver";
        default:
            return "";
    }
}

std::string AbortCodeText(std::uint32_t abortCode) {
    switch (abortCode) {
        case 0x05030000:
            return "toggle bit not alternated";
        case 0x05040000:
            return "SDO protocol timed out";
        case 0x05040001:
            return "command specifier not valid or unknown";
        case 0x05040002:
            return "invalid block size";
        case 0x05040003:
            return "invalid sequence number";
        case 0x05040004:
            return "CRC error";
        case 0x05040005:
            return "out of memory";
        case 0x06010000:
            return "unsupported access to an object";
        case 0x06010001:
            return "attempt to read a write-only object";
        case 0x06010002:
            return "attempt to write a read-only object";
        case 0x06020000:
            return "object does not exist in the object dictionary";
        case 0x06040041:
            return "object cannot be mapped to the PDO";
        case 0x06040042:
            return "the PDO length would be exceeded";
        case 0x06040043:
            return "general parameter incompatibility";
        case 0x06040047:
            return "general internal incompatibility in the device";
        case 0x06060000:
            return "access failed due to a hardware error";
        case 0x06070010:
            return "data type does not match, length of service parameter does not match";
        case 0x06070012:
            return "data type does not match, length of service parameter too high";
        case 0x06070013:
            return "data type does not match, length of service parameter too low";
        case 0x06090011:
            return "subindex does not exist";
        case 0x06090030:
            return "invalid value for parameter";
        case 0x06090031:
            return "value of parameter written too high";
        case 0x06090032:
            return "value of parameter written too low";
        case 0x06090036:
            return "maximum value is less than minimum value";
        case 0x060A0023:
            return "resource not available: SDO connection";
        case 0x08000000:
            return "general error";
        case 0x08000020:
            return "data cannot be transferred or stored to the application";
        case 0x08000021:
            return "data cannot be transferred because of local control";
        case 0x08000022:
            return "data cannot be transferred because of the present device state";
        case 0x08000023:
            return "object dictionary dynamic generation fails or no object dictionary is present";
        case 0x08000024:
            return "no data available";
        default:
            return "";
    }
}

int ExitCodeForDriverResult(std::int32_t result) {
    switch (result) {
        case TAVIKCAN_RESULT_NOT_CONNECTED:
        case TAVIKCAN_RESULT_REFUSED_BY_BRIDGE:
        case TAVIKCAN_RESULT_CONNECTION_LOST:
        case TAVIKCAN_RESULT_CONNECT_FAILED:
            return kExitBridge;
        case TAVIKCAN_RESULT_TIMEOUT:
            return kExitNoAnswer;
        case TAVIKCAN_RESULT_INVALID_ARGUMENT:
            return kExitUsage;
        default:
            return kExitFailure;
    }
}

const char* DriverFileWord() {
#ifdef _WIN32
    return "DLL";
#else
    return "library";
#endif
}

namespace {

std::string& BridgeContext() {
    static std::string context;
    return context;
}

int Report(bool json, int exitCode, const std::string& message, Json details = {}) {
    if (json) {
        Json error;
        error["error"] = message;
        error["exitCode"] = exitCode;
        if (!details.is_null()) {
            error["details"] = std::move(details);
        }
        PrintJson(error);
    }
    cli::PrintError("tavikcan", message);
    return exitCode;
}

// What an SDO transfer's result code means for the user, and its exit code.
struct SdoOutcome {
    std::string text;
    int exitCode;
};

SdoOutcome DescribeSdoResult(std::int32_t code) {
    switch (code) {
        case TAVIKCAN_RESULT_TIMEOUT:
            return {"the node did not answer", kExitNoAnswer};
        case TAVIKCAN_RESULT_SDO_ABORTED:
            return {"the node aborted the transfer", kExitSdoAborted};
        case TAVIKCAN_RESULT_BUFFER_OVERRUN:
            return {"the object is larger than the host's buffer", kExitFailure};
        case TAVIKCAN_RESULT_PROTOCOL_ERROR:
            return {"the node broke the SDO protocol and the driver aborted the transfer",
                    kExitFailure};
        default: {
            const std::string text = DriverResultText(code);
            return {text.empty() ? "result " + std::to_string(code) : text,
                    ExitCodeForDriverResult(code)};
        }
    }
}

std::string WithBridge(const std::string& message, int exitCode) {
    if (exitCode != kExitBridge || BridgeContext().empty()) {
        return message;
    }
    return message + " [bridge " + BridgeContext() + "]";
}

}  // namespace

std::string SdoFailureText(const TavikCanInteropSdoException& error) {
    const auto& result = error.Result();
    const std::int32_t code = result ? result->ResultCode() : 0;
    if (code == TAVIKCAN_RESULT_TIMEOUT) {
        return "no answer";
    }
    if (code == TAVIKCAN_RESULT_SDO_ABORTED) {
        const std::uint32_t abort = result->AbortCode();
        const std::string text = AbortCodeText(abort);
        return "abort 0x" + Hex(abort, 8) + (text.empty() ? "" : " (" + text + ")");
    }
    return DescribeSdoResult(code).text;
}

int ExitCodeForSdoFailure(const TavikCanInteropSdoException& error) {
    const auto& result = error.Result();
    return DescribeSdoResult(result ? result->ResultCode() : 0).exitCode;
}

void SetBridgeContext(std::string description) {
    BridgeContext() = std::move(description);
}

int ReportCurrentException(bool json) {
    try {
        throw;
    } catch (const UsageError& e) {
        return Report(json, kExitUsage, std::string(e.what()) + " (see --help)");
    } catch (const ToolError& e) {
        return Report(json, e.ExitCode(), e.what());
    } catch (const TavikCanInteropSdoException& e) {
        const auto& result = e.Result();
        const std::int32_t code = result ? result->ResultCode() : 0;
        const std::uint32_t abort = result ? result->AbortCode() : 0;
        const SdoOutcome outcome = DescribeSdoResult(code);
        std::string message = e.Message() + ": " + outcome.text;
        message += ", abort code 0x" + Hex(abort, 8);
        if (auto text = AbortCodeText(abort); !text.empty()) {
            message += " (" + text + ")";
        }
        Json details;
        details["resultCode"] = code;
        details["abortCode"] = "0x" + Hex(abort, 8);
        return Report(json, outcome.exitCode, WithBridge(message, outcome.exitCode),
                      std::move(details));
    } catch (const TavikCanInteropException& e) {
        std::string message = e.Message();
        if (auto text = DriverResultText(e.ErrorCode()); !text.empty()) {
            message += " (" + text + ")";
        }
        Json details;
        details["errorCode"] = e.ErrorCode();
        const int exitCode = ExitCodeForDriverResult(e.ErrorCode());
        return Report(json, exitCode, WithBridge(message, exitCode), std::move(details));
    } catch (const TypeLoadException& e) {
        return Report(
            json, kExitDriver,
            std::string("cannot use the driver ") + DriverFileWord() + ": " + e.Message());
    } catch (const ArgumentException& e) {
        return Report(json, kExitUsage, e.Message());
    } catch (const Exception& e) {
        return Report(json, kExitFailure, e.Message());
    } catch (const std::bad_alloc&) {
        // Its what() is a type name ("std::bad_alloc"), which tells a user nothing.
        return Report(json, kExitFailure,
                      "out of memory: the system refused the memory the command needs");
    } catch (const std::exception& e) {
        return Report(json, kExitFailure, e.what());
    } catch (...) {
        return Report(json, kExitFailure, "unknown error");
    }
}

}  // namespace tavikcan::tool
