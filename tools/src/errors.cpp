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

int ExitCodeFor(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            return kExitOk;
        case Failure::kBadValue:
        case Failure::kBadFile:
            return kExitUsage;
        case Failure::kNoAnswer:
            return kExitNoAnswer;
        case Failure::kRefused:
            return kExitSdoAborted;
        case Failure::kBridge:
            return kExitBridge;
        case Failure::kInterrupted:
            return kExitInterrupted;
        case Failure::kFailed:
            break;
    }
    return kExitFailure;
}

int ExitCodeForDriverResult(std::int32_t result) {
    return ExitCodeFor(FailureOfDriverResult(result));
}

const char* DriverFileWord() {
#ifdef _WIN32
    return "DLL";
#else
    return "library";
#endif
}

namespace {

// A function-local static is built on first use, so the string exists whenever it is asked for. It
// is returned by reference because SetBridgeContext assigns through it, and no lock guards it.
std::string& BridgeContext() {
    static std::string context;
    return context;
}

// With json the error goes out twice, as an object on stdout and as plain text on stderr, so a
// script can parse one stream while a person reads the other. The exit code is handed back
// unchanged so that callers can return the call directly.
int Report(bool json, int exitCode, const std::string& message, Json details = {}) {
    if (json) {
        Json error;
        error["error"] = message;
        error["exitCode"] = exitCode;
        // The default argument is a null value, so errors without details leave the key out
        // instead of printing null.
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
        // Results that say nothing special about a transfer keep their general text and exit code.
        // A code without a text still shows up as its number, in the form "result N", so the
        // message is never blank.
        default: {
            const std::string text = DriverResultText(code);
            return {text.empty() ? "result " + std::to_string(code) : text,
                    ExitCodeForDriverResult(code)};
        }
    }
}

// Only errors with the bridge exit code get the suffix, since the bridge's address does not help
// with a node's timeout or abort. Before a session has set the description the message stays as it
// is, without empty brackets.
std::string WithBridge(const std::string& message, int exitCode) {
    if (exitCode != kExitBridge || BridgeContext().empty()) {
        return message;
    }
    return message + " [bridge " + BridgeContext() + "]";
}

}  // namespace

int ExitCodeForSdoFailure(const TavikCanInteropSdoException& error) {
    return ExitCodeFor(FailureOfSdo(error));
}

void SetBridgeContext(std::string description) {
    BridgeContext() = std::move(description);
}

int ReportCurrentException(bool json) {
    try {
        throw;
    } catch (const UsageError& e) {
        return Report(json, kExitUsage, std::string(e.what()) + " (see --help)");
    } catch (const MasterError& e) {
        // A value, name or object the user gave is a usage fault like a bad option; a file
        // the user named that is no EDS says so on its own.
        if (e.Kind() == Failure::kBadValue) {
            return Report(json, kExitUsage, std::string(e.what()) + " (see --help)");
        }
        return Report(json, ExitCodeFor(e.Kind()), e.what());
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
