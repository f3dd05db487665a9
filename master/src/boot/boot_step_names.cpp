/*
 * Maps the boot's step and result codes to short English words through two switches that share no
 * state. Both return string literals, so the pointers stay valid for the whole run and the caller
 * frees nothing.
 */
#include "tavikcan/master/boot_report.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

const char* BootStepName(BootStep step) {
    switch (step) {
        case BootStep::kWaiting:
            return "waiting";
        case BootStep::kLssAssign:
            return "LSS assignment";
        case BootStep::kReset:
            return "reset";
        case BootStep::kIdentity:
            return "identity check";
        case BootStep::kState:
            return "state check";
        case BootStep::kConfigurationCheck:
            return "configuration check";
        case BootStep::kDownload:
            return "configuration download";
        case BootStep::kErrorControl:
            return "error control";
        case BootStep::kReady:
            return "ready";
        case BootStep::kStart:
            return "start";
        case BootStep::kDone:
            return "done";
    }
    // Reached by a value outside the named cases, such as a cast integer. With no default label, a
    // compiler can warn when a new enumerator lacks a case.
    return "?";
}

const char* SlaveBootResultName(SlaveBootResult result) {
    switch (result) {
        case SlaveBootResult::kBooted:
            return "booted";
        case SlaveBootResult::kChecked:
            return "checked";
        case SlaveBootResult::kFailed:
            return "failed";
        case SlaveBootResult::kSkipped:
            return "skipped";
        case SlaveBootResult::kUnlisted:
            return "not listed";
    }
    return "?";
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
