// The LSS master's single services: switching, configuration, inquiry, identification.
// The scans are in lss_scans.cpp, the assignment loop in lss_assign.cpp.
#include <stdexcept>
#include <string>

#include "lss/lss_commands.h"
#include "tavikcan/master/lss_master.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace lss;

namespace {

std::string Milliseconds(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

std::uint32_t Value32(const LinkFrame& frame) {
    return static_cast<std::uint32_t>(frame.data[1]) |
           static_cast<std::uint32_t>(frame.data[2]) << 8 |
           static_cast<std::uint32_t>(frame.data[3]) << 16 |
           static_cast<std::uint32_t>(frame.data[4]) << 24;
}

}  // namespace

LssMaster::LssMaster(FrameLink& link, LssTimeouts timeouts) : link_(link), timeouts_(timeouts) {}

LinkFrame LssMaster::Request(std::uint8_t cs) const {
    LinkFrame frame;
    frame.id = kMasterId;
    frame.size = 8;
    frame.data[0] = cs;
    return frame;
}

LinkFrame LssMaster::Request(std::uint8_t cs, std::uint32_t value) const {
    LinkFrame frame = Request(cs);
    for (int i = 0; i < 4; ++i) {
        frame.data[1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return frame;
}

void LssMaster::Post(const LinkFrame& request) {
    link_.Send(request);
    ++statistics_.unansweredRequests;
}

std::optional<LinkFrame> LssMaster::Exchange(const LinkFrame& request, std::uint8_t answerCs,
                                             std::chrono::milliseconds timeout) {
    link_.Drain();
    link_.Send(request);
    const auto deadline = FrameLink::Clock::now() + timeout;
    while (auto frame = link_.Receive(deadline)) {
        if (frame->id == kSlaveId && frame->size >= 1 && frame->data[0] == answerCs) {
            ++statistics_.answeredRequests;
            return frame;
        }
    }
    return std::nullopt;
}

bool LssMaster::Step(const LinkFrame& request, bool opening) {
    if (Exchange(request, kAnswerIdentify, opening ? timeouts_.answer : timeouts_.step)) {
        return true;
    }
    ++(opening ? statistics_.failedWaits : statistics_.silentSteps);
    return false;
}

LinkFrame LssMaster::Confirmed(const LinkFrame& request, const char* what,
                               std::chrono::milliseconds timeout) {
    const std::uint8_t cs = request.data[0];
    auto answer = Exchange(request, cs, timeout);
    if (!answer) {
        ++statistics_.failedWaits;
        throw LssError(LssError::Kind::kNoAnswer,
                       std::string("no LSS slave in configuration state answered ") + what +
                           " within " + Milliseconds(timeout),
                       cs);
    }
    const std::uint8_t error = answer->data[1];
    if (error != 0) {
        const std::uint8_t specific = answer->data[2];
        throw LssError(LssError::Kind::kRefused,
                       std::string("the LSS slave refused ") + what + ": " +
                           LssErrorCodeText(cs, error, specific) + " (error code " +
                           std::to_string(error) + ")",
                       cs, error, specific);
    }
    return *answer;
}

void LssMaster::SwitchGlobal(Mode mode) {
    LinkFrame request = Request(kSwitchGlobal);
    request.data[1] = static_cast<std::uint8_t>(mode);
    Post(request);
}

void LssMaster::SwitchSelective(const LssIdentity& identity) {
    link_.Drain();
    Post(Request(kSwitchSelectiveVendor, identity.vendorId));
    Post(Request(kSwitchSelectiveProduct, identity.productCode));
    Post(Request(kSwitchSelectiveRevision, identity.revisionNumber));
    // The serial number starts the slaves' check; the three before expect no answer.
    if (!Exchange(Request(kSwitchSelectiveSerial, identity.serialNumber), kAnswerSelective,
                  timeouts_.answer)) {
        ++statistics_.failedWaits;
        throw LssError(LssError::Kind::kNoAnswer,
                       "no LSS slave with " + identity.Text() +
                           " answered switch state selective within " +
                           Milliseconds(timeouts_.answer),
                       kSwitchSelectiveSerial);
    }
}

void LssMaster::ConfigureNodeId(std::uint8_t nodeId) {
    if ((nodeId < 1 || nodeId > 127) && nodeId != 0xFF) {
        throw std::invalid_argument("an LSS node id is 1..127, or 0xFF for unconfigured");
    }
    LinkFrame request = Request(kConfigureNodeId);
    request.data[1] = nodeId;
    const std::string what = "node id " + std::to_string(nodeId);
    Confirmed(request, ("configure " + what).c_str(), timeouts_.answer);
}

void LssMaster::ConfigureBitTiming(std::uint8_t tableIndex) {
    LinkFrame request = Request(kConfigureBitTiming);
    request.data[1] = 0;  // table selector 0: CiA 305's table
    request.data[2] = tableIndex;
    std::string what = "configure bit timing with table index " + std::to_string(tableIndex);
    if (const auto rate = BitRateOfTimingIndex(tableIndex)) {
        what += " (" + std::to_string(*rate / 1000) + " kbit/s)";
    } else if (tableIndex == 9) {
        what += " (automatic bit rate detection)";
    }
    Confirmed(request, what.c_str(), timeouts_.answer);
}

void LssMaster::ActivateBitTiming(std::chrono::milliseconds delay) {
    if (delay.count() < 0 || delay.count() > 0xFFFF) {
        throw std::invalid_argument("the switch delay of activate bit timing is 0..65535 ms");
    }
    LinkFrame request = Request(kActivateBitTiming);
    request.data[1] = static_cast<std::uint8_t>(delay.count());
    request.data[2] = static_cast<std::uint8_t>(delay.count() >> 8);
    Post(request);
}

void LssMaster::StoreConfiguration() {
    Confirmed(Request(kStoreConfiguration), "store configuration", timeouts_.store);
}

std::uint32_t LssMaster::Inquire(Inquiry what) {
    const auto cs = static_cast<std::uint8_t>(what);
    auto answer = Exchange(Request(cs), cs, timeouts_.answer);
    if (!answer) {
        ++statistics_.failedWaits;
        static const char* const kNames[] = {"vendor id", "product code", "revision number",
                                             "serial number", "node id"};
        throw LssError(LssError::Kind::kNoAnswer,
                       std::string("no LSS slave in configuration state answered inquire ") +
                           kNames[cs - kInquireVendor] + " within " +
                           Milliseconds(timeouts_.answer),
                       cs);
    }
    return what == Inquiry::kNodeId ? answer->data[1] : Value32(*answer);
}

LssIdentity LssMaster::InquireIdentity() {
    LssIdentity identity;
    identity.vendorId = Inquire(Inquiry::kVendorId);
    identity.productCode = Inquire(Inquiry::kProductCode);
    identity.revisionNumber = Inquire(Inquiry::kRevisionNumber);
    identity.serialNumber = Inquire(Inquiry::kSerialNumber);
    return identity;
}

std::uint8_t LssMaster::InquireNodeId() {
    return static_cast<std::uint8_t>(Inquire(Inquiry::kNodeId));
}

void LssMaster::PostIdentify(const LssIdentityRange& range) {
    if (!range.Valid()) {
        throw std::invalid_argument(
            "an identity range's low bounds must not lie above its high bounds");
    }
    Post(Request(kIdentifyVendor, range.vendorId));
    Post(Request(kIdentifyProduct, range.productCode));
    Post(Request(kIdentifyRevisionLow, range.revisionLow));
    Post(Request(kIdentifyRevisionHigh, range.revisionHigh));
    Post(Request(kIdentifySerialLow, range.serialLow));
    // Drained right before the request that starts the check.
    link_.Drain();
    link_.Send(Request(kIdentifySerialHigh, range.serialHigh));
}

int LssMaster::IdentifyRemoteSlaves(const LssIdentityRange& range) {
    PostIdentify(range);
    int answers = 0;
    const auto deadline = FrameLink::Clock::now() + timeouts_.answer;
    while (auto frame = link_.Receive(deadline)) {
        if (frame->id == kSlaveId && frame->size >= 1 && frame->data[0] == kAnswerIdentify) {
            ++answers;
        }
    }
    ++statistics_.listeningWindows;
    return answers;
}

bool LssMaster::AnyInRange(const LssIdentityRange& range, bool opening) {
    PostIdentify(range);
    const auto deadline = FrameLink::Clock::now() + (opening ? timeouts_.answer : timeouts_.step);
    while (auto frame = link_.Receive(deadline)) {
        if (frame->id == kSlaveId && frame->size >= 1 && frame->data[0] == kAnswerIdentify) {
            ++statistics_.answeredRequests;
            return true;
        }
    }
    ++(opening ? statistics_.failedWaits : statistics_.silentSteps);
    return false;
}

int LssMaster::IdentifyNonConfigured() {
    link_.Drain();
    link_.Send(Request(kIdentifyNonConfigured));
    int answers = 0;
    const auto deadline = FrameLink::Clock::now() + timeouts_.answer;
    while (auto frame = link_.Receive(deadline)) {
        if (frame->id == kSlaveId && frame->size >= 1 && frame->data[0] == kAnswerNonConfigured) {
            ++answers;
        }
    }
    ++statistics_.listeningWindows;
    return answers;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
