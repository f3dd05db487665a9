#include "tavikcan/master/sdo_failure.h"

#include "tavikcan/master/sdo_abort_text.h"
#include "tavikcan/open_driver/results.h"
#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

const char* FailureName(Failure failure) {
    switch (failure) {
        case Failure::kNone:
            return "no failure";
        case Failure::kFailed:
            return "failed";
        case Failure::kBadValue:
            return "bad value";
        case Failure::kBadFile:
            return "bad file";
        case Failure::kNoAnswer:
            return "no answer";
        case Failure::kRefused:
            return "refused by the node";
        case Failure::kBridge:
            return "bridge connection";
        case Failure::kInterrupted:
            return "interrupted";
    }
    return "failed";
}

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

Failure FailureOfDriverResult(std::int32_t result) {
    switch (result) {
        case TAVIKCAN_RESULT_NOT_CONNECTED:
        case TAVIKCAN_RESULT_REFUSED_BY_BRIDGE:
        case TAVIKCAN_RESULT_CONNECTION_LOST:
        case TAVIKCAN_RESULT_CONNECT_FAILED:
            return Failure::kBridge;
        case TAVIKCAN_RESULT_TIMEOUT:
            return Failure::kNoAnswer;
        case TAVIKCAN_RESULT_INVALID_ARGUMENT:
            return Failure::kBadValue;
        default:
            return Failure::kFailed;
    }
}

namespace {

std::int32_t ResultCodeOf(const Interop::TavikCanInteropSdoException& error) {
    const auto& result = error.Result();
    return result ? result->ResultCode() : 0;
}

}  // namespace

std::string SdoFailureText(const Interop::TavikCanInteropSdoException& error) {
    const std::int32_t code = ResultCodeOf(error);
    switch (code) {
        case TAVIKCAN_RESULT_TIMEOUT:
            return "no answer";
        case TAVIKCAN_RESULT_SDO_ABORTED: {
            const std::uint32_t abort = error.Result()->AbortCode();
            const std::string text = AbortCodeText(abort);
            return "abort 0x" + Hex(abort, 8) + (text.empty() ? "" : " (" + text + ")");
        }
        case TAVIKCAN_RESULT_BUFFER_OVERRUN:
            return "the object is larger than the host's buffer";
        case TAVIKCAN_RESULT_PROTOCOL_ERROR:
            return "the node broke the SDO protocol and the driver aborted the transfer";
        default: {
            const std::string text = DriverResultText(code);
            return text.empty() ? "result " + std::to_string(code) : text;
        }
    }
}

Failure FailureOfSdo(const Interop::TavikCanInteropSdoException& error) {
    const std::int32_t code = ResultCodeOf(error);
    switch (code) {
        case TAVIKCAN_RESULT_TIMEOUT:
            return Failure::kNoAnswer;
        case TAVIKCAN_RESULT_SDO_ABORTED:
            return Failure::kRefused;
        case TAVIKCAN_RESULT_BUFFER_OVERRUN:
        case TAVIKCAN_RESULT_PROTOCOL_ERROR:
        case TAVIKCAN_RESULT_SUCCESS:
            return Failure::kFailed;
        default:
            return FailureOfDriverResult(code);
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
