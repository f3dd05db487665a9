/*
 * Takes one slave from its reset to the operational state and records the outcome in a report.
 * Configure runs the checks, the download and the start of heartbeat supervision in a fixed order;
 * Start follows only if it returned true, and Finish completes the report. A step gives up by
 * throwing Failed, which RunStep turns into the report's letter, step and detail, while a bridge
 * failure passes through to the caller. limit_, set when supervision starts, decides whether Start
 * can verify its own result.
 */
#include "boot/slave_boot.h"

#include <utility>

#include "boot/slave_configuration.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/dcf_applier.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/hex_text.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/pdo_procedure.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/open_driver/results.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

constexpr std::int32_t kNmtStart = 0x01;
constexpr std::int32_t kNmtResetNode = 0x81;
constexpr std::int32_t kNmtResetCommunication = 0x82;
// "load" as 0x1011 takes it (CiA 301): the signature that restores the defaults.
const std::vector<std::uint8_t> kLoadSignature{'l', 'o', 'a', 'd'};

// CANopen sends the lowest byte first: E8 03 gives 0x03E8, which is 1000. Missing bytes count as
// 0, and those after the fourth are ignored.
std::uint32_t Number(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

// The reverse of Number: 1000 in 2 bytes gives E8 03. Bits that do not fit the size are dropped.
std::vector<std::uint8_t> Bytes(std::uint32_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::string Hex32(std::uint32_t value) {
    return "0x" + Hex(value, 8);
}

// The first thing that went wrong in a DCF's application, in words.
std::string FirstFailure(const DcfApplyReport& report) {
    // Actions are searched in their order, and the read-back differences only if no action
    // explains the failure. Skipped entries are not failures.
    for (const DcfActionResult& action : report.actions) {
        switch (action.kind) {
            case DcfActionResult::Kind::kWrite:
                if (!action.written && action.value != nullptr) {
                    return "write of " + ObjectName(action.value->index, action.value->subindex) +
                           " (" + action.value->name + "): " + action.failure;
                }
                break;
            case DcfActionResult::Kind::kPdo:
                if (!action.written) {
                    // The outcome, where there is one, names the object that failed within the
                    // PDO; without it the action's own text has to do.
                    const std::string what = action.outcome && action.outcome->failed
                                                 ? ObjectName(action.outcome->failed->index,
                                                              action.outcome->failed->subindex)
                                                 : std::string("a PDO");
                    return "PDO write of " + what + ": " +
                           (action.outcome ? action.outcome->failure : action.failure);
                }
                break;
            case DcfActionResult::Kind::kBad:
                if (action.skip != nullptr) {
                    return ObjectName(action.skip->index, action.skip->subindex) + ": " +
                           action.skip->reason;
                }
                break;
            case DcfActionResult::Kind::kSkip:
                break;
        }
    }
    if (!report.differences.empty()) {
        const DcfReadBackDifference& difference = report.differences.front();
        return ObjectName(difference.value->index, difference.value->subindex) +
               " reads back otherwise than written" +
               (difference.failure.empty() ? std::string() : ": " + difference.failure);
    }
    return "the DCF could not be applied";
}

}  // namespace

SlaveBoot::SlaveBoot(const SlaveBootContext& context, const SlaveDescription& slave)
    : context_(context), slave_(slave), begun_(Clock::now()) {
    report_.name = slave.name;
    report_.nodeId = slave.nodeId;
    report_.mandatory = slave.mandatory;
    // The result starts as success and is overwritten only by a failure, so steps that pass need
    // not touch it.
    report_.result = context.dryRun ? SlaveBootResult::kChecked : SlaveBootResult::kBooted;
}

void SlaveBoot::Step(BootStep step, std::string detail) {
    // Kept even without a progress callback, because RunStep and CheckDeadline name the last step
    // from it.
    step_ = step;
    if (!context_.progress) {
        return;
    }
    BootProgress progress;
    progress.name = slave_.name;
    progress.nodeId = slave_.nodeId;
    progress.step = step;
    progress.detail = std::move(detail);
    context_.progress(progress);
}

void SlaveBoot::Fail(char letter, std::string detail) {
    // Does not return; code after a call of Fail can rely on the condition it checked. Letter 0
    // stands for a failure that has no letter.
    throw Failed{letter, std::move(detail)};
}

// No single wait may outlast the boot time: a wait of 1500 ms with 400 ms of boot time left ends
// after 400 ms. The caller then has to tell the two ends apart, which CheckDeadline does.
SlaveBoot::Clock::time_point SlaveBoot::WaitLimit(Clock::time_point own) const {
    return context_.deadline && *context_.deadline < own ? *context_.deadline : own;
}

void SlaveBoot::CheckDeadline() {
    if (context_.deadline && Clock::now() >= *context_.deadline) {
        // The boot time can be dereferenced here because the deadline is set only where the file
        // gives one.
        Fail(0, "the boot time of " + std::to_string(*context_.master.bootTime) +
                    " ms ran out (last step: " + BootStepName(step_) + ")");
    }
}

// Returns nothing and fills the failure text when the node refuses or does not answer, so the
// caller can choose the letter or carry on. The text is left as it was on success.
std::optional<std::vector<std::uint8_t>> SlaveBoot::TryRead(std::uint16_t index,
                                                            std::uint8_t subindex,
                                                            std::string& failure) {
    try {
        return ReadObject(context_.can, slave_.nodeId, index, subindex);
    } catch (const TavikCanInteropSdoException& e) {
        // A failure of the bridge is not this slave's fault and would hit the others as well, so
        // it is not turned into a text; RunStep does not catch it either.
        if (FailureOfSdo(e) == Failure::kBridge) {
            throw;
        }
        failure = SdoFailureText(e);
    } catch (const TavikCanInteropException& e) {
        if (FailureOfDriverResult(e.ErrorCode()) == Failure::kBridge) {
            throw;
        }
        const std::string text = DriverResultText(e.ErrorCode());
        failure = text.empty() ? e.Message() : text;
    }
    return std::nullopt;
}

// Treats failures as TryRead does: a text for those of the node, an exception for those of the
// bridge.
bool SlaveBoot::TryWrite(std::uint16_t index, std::uint8_t subindex,
                         const std::vector<std::uint8_t>& bytes, std::string& failure) {
    try {
        WriteObject(context_.can, slave_.nodeId, index, subindex, bytes);
        return true;
    } catch (const TavikCanInteropSdoException& e) {
        if (FailureOfSdo(e) == Failure::kBridge) {
            throw;
        }
        failure = SdoFailureText(e);
    } catch (const TavikCanInteropException& e) {
        if (FailureOfDriverResult(e.ErrorCode()) == Failure::kBridge) {
            throw;
        }
        const std::string text = DriverResultText(e.ErrorCode());
        failure = text.empty() ? e.Message() : text;
    }
    return false;
}

void SlaveBoot::Reset() {
    // The value is the subindex of 0x1011 to write. Its presence alone asks for a reset, even if
    // reset_communication is false.
    const bool restore = slave_.restoreConfiguration.has_value();
    if (context_.dryRun || (!slave_.resetCommunication && !restore)) {
        return;
    }
    Step(BootStep::kReset, restore ? "restoring the defaults" : "reset communication");
    if (restore) {
        std::string failure;
        if (!TryWrite(0x1011, *slave_.restoreConfiguration, kLoadSignature, failure)) {
            Fail('J', "restore defaults (0x1011:" + Hex(*slave_.restoreConfiguration, 2) +
                          "): " + failure);
        }
    }
    // Counted before the command goes out. Taken afterwards, the count could already include the
    // boot-up, and the wait would run to its end for nothing.
    const std::uint64_t bootUps = context_.heartbeats.Snapshot(slave_.nodeId).bootUps;
    // Restored defaults take effect with the application's reset; the communication's
    // reset is enough otherwise.
    context_.can.SetNodeState(slave_.nodeId, restore ? kNmtResetNode : kNmtResetCommunication);
    const auto deadline =
        WaitLimit(Clock::now() + std::chrono::milliseconds(context_.master.bootUpTimeout));
    // A missing boot-up is only noted here. CheckIdentity decides between a node that does not
    // answer at all and one that answers but sent no boot-up.
    bootUpMissing_ = !context_.heartbeats.WaitFor(
        slave_.nodeId, deadline,
        [bootUps](const HeartbeatMonitor::Record& record) { return record.bootUps > bootUps; });
}

void SlaveBoot::CheckIdentity() {
    Step(BootStep::kIdentity);
    std::string failure;
    // Read even if the file expects no device type, because the answer is the proof that the node
    // is there.
    const auto deviceType = TryRead(0x1000, 0, failure);
    if (!deviceType) {
        Fail('B', "device type 0x1000: " + failure);
    }
    if (bootUpMissing_) {
        // It answers, so it is there: it did not send the boot-up its reset asks for.
        Fail('E', "no boot-up within " + std::to_string(context_.master.bootUpTimeout) +
                      " ms of the reset, although the node answers SDO");
    }
    struct Field {
        char letter;
        const char* what;
        std::uint8_t subindex;
        const std::optional<std::uint32_t>& expected;
    };
    // The order decides which letter is reported, as the first difference ends the check.
    const Field fields[] = {{'C', "device type 0x1000", 0, slave_.identity.deviceType},
                            {'D', "vendor id 0x1018:01", 1, slave_.identity.vendorId},
                            {'M', "product code 0x1018:02", 2, slave_.identity.productCode},
                            {'N', "revision 0x1018:03", 3, slave_.identity.revision},
                            {'O', "serial number 0x1018:04", 4, slave_.identity.serial}};
    for (const Field& field : fields) {
        // An absent value and a value of 0 both mean that the field is not compared.
        if (!field.expected || *field.expected == 0) {
            continue;
        }
        // Subindex 0 marks the device type, which has been read above; the other fields come from
        // 0x1018.
        std::optional<std::vector<std::uint8_t>> read = deviceType;
        if (field.subindex != 0) {
            read = TryRead(0x1018, field.subindex, failure);
            if (!read) {
                Fail(field.letter, std::string(field.what) + " could not be read: " + failure);
            }
        }
        const std::uint32_t value = Number(*read);
        if (value != *field.expected) {
            Fail(field.letter, std::string(field.what) + " is " + Hex32(value) + ", expected " +
                                   Hex32(*field.expected));
        }
    }
}

// CiA 302-3's check of the application software (0x1F56:01) against the version the file
// expects. This master downloads no program, so a node with another version fails with H
// whether or not the file names a program file.
void SlaveBoot::CheckSoftwareVersion() {
    // Unlike the identity, an expected version of 0 is compared too; only an absent one skips the
    // check.
    if (!slave_.softwareVersion) {
        return;
    }
    Step(BootStep::kIdentity, "software version 0x1F56:01");
    std::string failure;
    const auto read = TryRead(0x1F56, 1, failure);
    if (!read) {
        Fail('G', "the application software version 0x1F56:01 could not be read: " + failure);
    }
    const std::uint32_t version = Number(*read);
    if (version != *slave_.softwareVersion) {
        Fail('H', "application software version 0x1F56:01 is " + Hex32(version) + ", expected " +
                      Hex32(*slave_.softwareVersion) +
                      (slave_.softwareFile.empty()
                           ? std::string("; the file names no software_file")
                           : "; this master downloads no program (software_file " +
                                 slave_.softwareFile.string() + " not written)"));
    }
}

void SlaveBoot::CheckState() {
    // After a reset the node is pre-operational; a dry run starts nothing either way.
    if (context_.dryRun || slave_.resetCommunication || slave_.restoreConfiguration) {
        return;
    }
    Step(BootStep::kState);
    // The state of a heartbeat that comes after this check began: one the master saw
    // before may be older than a change of state (the driver's node state as well, for
    // as long as it takes that heartbeat for current).
    std::int32_t state = TAVIKCAN_NODE_STATE_UNKNOWN;
    std::string failure;
    const auto producer = TryRead(0x1017, 0, failure);
    if (producer && Number(*producer) > 0) {
        // The time a heartbeat may take, rounded to whole milliseconds: 333 ms x 1.5 is 499.5, and
        // adding 0.5 before the cut gives 500.
        const auto limit = std::chrono::milliseconds(
            static_cast<std::int64_t>(Number(*producer) * slave_.heartbeatMultiplier + 0.5));
        const std::uint64_t seen = context_.heartbeats.Snapshot(slave_.nodeId).heartbeats;
        if (context_.heartbeats.WaitFor(slave_.nodeId, WaitLimit(Clock::now() + limit),
                                        [seen](const HeartbeatMonitor::Record& record) {
                                            return record.heartbeats > seen;
                                        })) {
            state = context_.heartbeats.Snapshot(slave_.nodeId).lastState;
        }
    }
    // Reached without a state if the node produces no heartbeat, its producer time could not be
    // read or none came in time. The driver's view is then the best there is.
    if (state == TAVIKCAN_NODE_STATE_UNKNOWN) {
        state = context_.can.GetNodeState(slave_.nodeId);
    }
    // Only the operational state stops the boot; a state that is still unknown lets it go on.
    if (state == TAVIKCAN_NODE_STATE_OPERATIONAL) {
        Fail('L', "the node is operational, and reset_communication is false");
    }
}

bool SlaveBoot::ConfigurationMatches() {
    // With neither stamp in the file there is nothing to compare, so the slave is downloaded at
    // each boot.
    if (!slave_.configurationDate && !slave_.configurationTime) {
        return false;
    }
    Step(BootStep::kConfigurationCheck);
    std::string failure;
    const auto date = TryRead(0x1020, 1, failure);
    const auto time = date ? TryRead(0x1020, 2, failure) : std::nullopt;
    // Both stamps must be readable, even if the file gives only one. A node without them is not an
    // error, it just gets the download.
    if (!date || !time) {
        Step(BootStep::kConfigurationCheck, "0x1020 not read (" + failure + "): download");
        return false;
    }
    // A stamp the file leaves out counts as equal: with only a date given, the date alone decides.
    const bool matches =
        (!slave_.configurationDate || Number(*date) == *slave_.configurationDate) &&
        (!slave_.configurationTime || Number(*time) == *slave_.configurationTime);
    Step(BootStep::kConfigurationCheck,
         matches ? "0x1020 matches: no download" : "0x1020 differs: download");
    return matches;
}

// Writes the DCF or the concise DCF, then the PDOs, then the extra writes, so for an object named
// in several of them the later one prevails.
void SlaveBoot::Download() {
    Step(BootStep::kDownload);
    std::optional<EdsNames> dcf;
    // Read even if a concise DCF supplies the values, as the names are needed below. An unreadable
    // file thus fails before the download has written anything.
    if (!slave_.dcf.empty()) {
        try {
            dcf = EdsNames::FromFile(eds::ReadEdsFile(slave_.dcf));
        } catch (const std::exception& e) {
            Fail('J', "DCF " + slave_.dcf.string() + ": " + e.what());
        }
    }
    if (!slave_.conciseDcf.empty()) {
        DownloadConciseDcf();
    } else if (dcf) {
        const DcfPlan plan = PlanDcf(dcf->File(), slave_.nodeId, false);
        std::size_t done = 0;
        const std::size_t total = plan.actions.size();
        const DcfApplyReport applied =
            DcfApplier(&context_.can, slave_.nodeId).Apply(plan, [&](const DcfActionResult&) {
                ++done;
                Step(BootStep::kDownload,
                     "DCF: " + std::to_string(done) + " of " + std::to_string(total));
            });
        // Added before the check, so that a failed report still tells how much was written.
        report_.entriesWritten += applied.written;
        if (!applied.Succeeded()) {
            Fail('J', FirstFailure(applied));
        }
    }
    // Stays null without a DCF; PDOs and extra writes are then resolved without its names.
    const EdsNames* names = dcf ? &*dcf : nullptr;
    for (const PdoDescription& pdo : slave_.pdos) {
        PdoChange change;
        try {
            change = PdoChangeOf(pdo, slave_.nodeId, names);
        } catch (const MasterError& e) {
            Fail('J', e.what());
        }
        Step(BootStep::kDownload, change.pdo.Name());
        const PdoOutcome outcome = ApplyPdoChange(context_.can, slave_.nodeId, change);
        // Counts the writes that were done even if a later one of the same PDO failed.
        report_.entriesWritten += outcome.done.size();
        if (outcome.failureKind != Failure::kNone) {
            Fail('J', change.pdo.Name() + ": " + outcome.failure);
        }
    }
    for (const SdoWriteDescription& write : slave_.sdo) {
        std::vector<std::uint8_t> bytes;
        try {
            bytes = SdoWriteBytes(write, names);
        } catch (const MasterError& e) {
            Fail('J', e.what());
        }
        std::string failure;
        if (!TryWrite(write.index, write.subindex, bytes, failure)) {
            Fail('J', "write of " + ObjectName(write.index, write.subindex) + ": " + failure);
        }
        ++report_.entriesWritten;
    }
    // The date and time the next boot's configuration check compares with.
    const std::pair<std::uint8_t, const std::optional<std::uint32_t>*> stamps[] = {
        {1, &slave_.configurationDate}, {2, &slave_.configurationTime}};
    for (const auto& [sub, value] : stamps) {
        std::string failure;
        // The pointer leads to an optional: one dereference asks whether the file gives the stamp,
        // two give its value. These writes are not counted in entriesWritten.
        if (*value && !TryWrite(0x1020, sub, Bytes(**value, 4), failure)) {
            Fail('J', "write of " + ObjectName(0x1020, sub) + ": " + failure);
        }
    }
    report_.downloaded = true;
}

// The concise DCF's entries in their order, instead of the DCF's values (the DCF still
// names the entries of the file's PDOs and extra writes).
void SlaveBoot::DownloadConciseDcf() {
    std::vector<ConciseDcfEntry> entries;
    try {
        entries = ReadConciseDcfFile(slave_.conciseDcf);
    } catch (const MasterError& e) {
        Fail('J', e.what());
    }
    const std::size_t total = entries.size();
    const ConciseDcfApplyReport applied = ApplyConciseDcf(
        context_.can, slave_.nodeId, entries, [&](const ConciseDcfEntry&, std::size_t at) {
            // The callback counts from 0 and the text from 1, so the first of 12 entries reads "1
            // of 12".
            Step(BootStep::kDownload,
                 "concise DCF: " + std::to_string(at + 1) + " of " + std::to_string(total));
        });
    report_.entriesWritten += applied.written;
    if (!applied.Succeeded()) {
        std::string where;
        // The position may be absent or lie outside the list, and the message then names the file
        // without an entry.
        if (applied.failedAt && *applied.failedAt < entries.size()) {
            const ConciseDcfEntry& failed = entries[*applied.failedAt];
            where = ", entry " + std::to_string(*applied.failedAt + 1) + " (" +
                    ObjectName(failed.index, failed.subindex) + ")";
        }
        Fail('J', "concise DCF " + slave_.conciseDcf.string() + where + ": " + applied.failure);
    }
}

// Runs after the download, so that a producer time read back here is the one the download left in
// the node.
void SlaveBoot::StartErrorControl() {
    Step(BootStep::kErrorControl);
    std::string failure;
    std::uint32_t producer = 0;
    if (slave_.heartbeatProducer) {
        producer = *slave_.heartbeatProducer;
        if (!TryWrite(0x1017, 0, Bytes(producer, 2), failure)) {
            Fail('J', "write of the heartbeat producer time 0x1017: " + failure);
        }
        ++report_.entriesWritten;
    } else if (const auto read = TryRead(0x1017, 0, failure)) {
        // A producer time that cannot be read leaves 0, which means no supervision rather than a
        // failure.
        producer = Number(*read);
    }
    // Supervision needs the master's switch, the slave's switch and a producer time above 0. If
    // one is missing, limit_ stays empty and Start will not wait for a heartbeat.
    if (!context_.master.heartbeatConsumer || !slave_.heartbeatConsumer || producer == 0) {
        Step(BootStep::kErrorControl, "heartbeat not watched");
        return;
    }
    // A producer time of 1000 ms with a multiplier of 1.5 gives 1500 ms.
    limit_ = std::chrono::milliseconds(
        static_cast<std::int64_t>(producer * slave_.heartbeatMultiplier + 0.5));
    const std::uint64_t seen = context_.heartbeats.Snapshot(slave_.nodeId).heartbeats;
    Step(BootStep::kErrorControl,
         "waiting for a heartbeat within " + std::to_string(limit_->count()) + " ms");
    if (!context_.heartbeats.WaitFor(
            slave_.nodeId, WaitLimit(Clock::now() + *limit_),
            [seen](const HeartbeatMonitor::Record& record) { return record.heartbeats > seen; })) {
        // The wait may have been cut short by the boot time; asking first keeps that from being
        // reported as a missing heartbeat.
        CheckDeadline();
        Fail('E', "no heartbeat within " + std::to_string(limit_->count()) + " ms (" +
                      std::to_string(producer) + " ms x " +
                      std::to_string(slave_.heartbeatMultiplier).substr(0, 4) + ")");
    }
}

// The frame around Configure and Start: it checks the boot time before the body and translates
// Failed into the report. Exceptions of other types pass through it.
bool SlaveBoot::RunStep(const std::function<void()>& body) {
    try {
        CheckDeadline();
        body();
        return true;
    } catch (const Failed& failed) {
        report_.result = SlaveBootResult::kFailed;
        report_.letter = failed.letter;
        // The step last announced by Step, so a check has to announce itself before it can fail.
        report_.failedStep = step_;
        report_.detail = failed.detail;
        return false;
    }
}

// For a failure found before Configure. It sets no letter and announces no progress; Finish does
// the latter.
void SlaveBoot::FailBefore(BootStep step, std::string detail) {
    report_.result = SlaveBootResult::kFailed;
    report_.failedStep = step;
    report_.detail = std::move(detail);
}

bool SlaveBoot::Configure() {
    // Set beforehand by FailBefore; nothing must be sent to a slave that did not get its node id.
    if (report_.result == SlaveBootResult::kFailed) {
        return false;
    }
    return RunStep([&] {
        // The file's boot_time is looked at between the steps.
        Reset();
        // Comes before the identity check because the wait in Reset may have ended with the boot
        // time. That is then reported, and not a missing boot-up.
        CheckDeadline();
        CheckIdentity();
        CheckSoftwareVersion();
        CheckDeadline();
        CheckState();
        CheckDeadline();
        const bool matches = ConfigurationMatches();
        // A dry run ends here, having only read from the node. It returns true as well, so the
        // caller must keep it from being started.
        if (context_.dryRun) {
            report_.downloadNeeded = !matches;
            report_.detail = matches ? "identity as expected, configuration up to date"
                                     : "identity as expected, configuration to download";
            return;
        }
        // Matching stamps skip the whole download, the PDOs and extra writes included.
        if (!matches) {
            CheckDeadline();
            Download();
        }
        CheckDeadline();
        StartErrorControl();
        Step(BootStep::kReady);
    });
}

// With broadcastSent the start command has gone to all nodes already, and only the supervision of
// it is left.
bool SlaveBoot::Start(bool broadcastSent) {
    return RunStep([&] {
        Step(BootStep::kStart);
        if (limit_) {
            // Lost between its first heartbeat and the start.
            const HeartbeatMonitor::Record record = context_.heartbeats.Snapshot(slave_.nodeId);
            // Slaves that are started together may wait long for the slowest one after their own
            // first heartbeat, so the silence is measured again before the command.
            if (Clock::now() - record.last > *limit_) {
                Fail('K', "heartbeat lost before the start (last state " +
                              Hex(record.lastState, 2) + ")");
            }
        }
        // Counted before the start, so that the first heartbeat after it counts.
        const std::uint64_t seen = context_.heartbeats.Snapshot(slave_.nodeId).heartbeats;
        if (!broadcastSent) {
            context_.can.SetNodeState(slave_.nodeId, kNmtStart);
        }
        // Set as soon as the command is out; it stays true if the check below fails.
        report_.started = true;
        // Without supervision there is nothing to verify the start by, and the slave counts as
        // booted once the command is sent.
        if (!limit_) {
            return;
        }
        const bool operational = context_.heartbeats.WaitFor(
            slave_.nodeId, WaitLimit(Clock::now() + *limit_),
            [seen](const HeartbeatMonitor::Record& record) {
                // Both are required: a heartbeat that still carries the old state does not end the
                // wait, and the operational state must come from a heartbeat counted after the one
                // noted above.
                return record.heartbeats > seen &&
                       record.lastState == TAVIKCAN_NODE_STATE_OPERATIONAL;
            });
        if (!operational) {
            CheckDeadline();
            const HeartbeatMonitor::Record record = context_.heartbeats.Snapshot(slave_.nodeId);
            // An unchanged count means silence, which has the letter K. If heartbeats did come,
            // the node is alive but in another state, and that failure has letter 0.
            if (record.heartbeats == seen) {
                Fail('K', "heartbeat lost after the start: none within " +
                              std::to_string(limit_->count()) + " ms");
            }
            Fail(0, "not operational after the start: its heartbeat says state " +
                        Hex(record.lastState, 2));
        }
    });
}

// To be called once the other steps are over; the reference it returns is valid as long as this
// object lives.
const SlaveBootReport& SlaveBoot::Finish() {
    report_.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun_);
    // Fills in a text only for a success that has none; failures and dry runs bring their own.
    if (report_.result == SlaveBootResult::kBooted && report_.detail.empty()) {
        report_.detail =
            report_.downloaded ? "configured and started" : "configuration up to date, started";
        if (!report_.started) {
            report_.detail = report_.downloaded ? "configured, not started"
                                                : "configuration up to date, not started";
        }
    }
    // The final message is built here and not by Step, because it alone carries the result and the
    // letter, and step_ keeps its value.
    if (context_.progress) {
        BootProgress progress;
        progress.name = slave_.name;
        progress.nodeId = slave_.nodeId;
        progress.step = BootStep::kDone;
        progress.detail = report_.detail;
        progress.result = report_.result;
        progress.letter = report_.letter;
        context_.progress(progress);
    }
    return report_;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
