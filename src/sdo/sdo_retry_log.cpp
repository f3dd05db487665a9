// The Error-level line written before an SDO transfer is tried again.
#include <exception>
#include <string>

#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

// The platform's line separator: the retry line spans two lines in a log file.
#if defined(_WIN32)
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

}  // namespace

void TavikCanInterface::LogSdoRetry(const std::exception_ptr& exception, const char* sdoType,
                                    std::int32_t retryCount) {
    if (!log->IsErrorEnabled() || !exception) {
        return;
    }
    // A failed attempt ends in exactly one of the two unrelated kinds; anything else
    // was never retried and has no line.
    std::string line;
    try {
        std::rethrow_exception(exception);
    } catch (const TavikCanInteropException& error) {
        line = Common::Logging::Format("{0}, error code {1}{2}Retrying sdo {3}, retry count {4}.",
                                       error.Message(), error.ErrorCode(), kLineBreak, sdoType,
                                       retryCount);
    } catch (const TavikCanInteropSdoException& error) {
        // An error made with an explicit null result shows zeros rather than fail.
        const TavikCanSdoResult none;
        const TavikCanSdoResult& result = error.Result() ? *error.Result() : none;
        line = Common::Logging::Format(
            "{0}, ResultCode:{1}, AbortCode:{2}, {3}Retrying sdo {4}, retry count {5}.",
            error.Message(), result.ResultCode(), result.AbortCode(), kLineBreak, sdoType,
            retryCount);
    } catch (...) {
        return;
    }
    log->Error(line);
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
