/*
 * Carries out the page's requests on the CAN bus and gathers what the page shows. Start runs three
 * threads: a reader that feeds the view with frames, a housekeeping thread for bus load and
 * identities, and a watcher that reads the watched entries. Longer work goes through StartJob, one
 * thread per job, whose state the page follows by version numbers. mutex_ guards the loss text,
 * watches, readings and jobs, and syncMutex_ the SYNC producer. Stop raises stopping_, which ends
 * the loops and refuses new jobs, then joins the threads.
 */
#include "web/web_backend.h"

#include <algorithm>

#include "errors.h"
#include "monitor_all.h"
#include "output.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/dcf_applier.h"
#include "tavikcan/master/dcf_plan.h"
#include "tavikcan/master/frame_port.h"
#include "tavikcan/master/lss_master.h"
#include "tavikcan/master/master_error.h"
#include "tavikcan/master/network_boot.h"
#include "tavikcan/master/node_identity.h"
#include "tavikcan/master/sdo_abort_text.h"
#include "tavikcan/master/sdo_access.h"
#include "tavikcan/master/sdo_failure.h"
#include "tavikcan/master/typed_value.h"
#include "tavikcan/open_driver/results.h"
#include "web/web_json.h"

namespace tavikcan::tool::web {

namespace {

// One read of the capture waits this long at most: the reader looks at Stop this often.
constexpr std::chrono::milliseconds kReadWait{100};
// After a read that did not fill a batch the capture gathers this long: on a busy bus
// the reader wakes some 100 times a second instead of once per frame, and the page's
// batches (every 50 ms) are late by no more than this.
constexpr std::chrono::milliseconds kGather{10};
// The rest between two housekeeping rounds; the transfers of a round come on top of it.
constexpr std::chrono::seconds kHousekeeping{1};
// How often the watch thread looks for a watched entry that is due.
constexpr std::chrono::milliseconds kWatchTick{20};
// Older readings are dropped, so a slow client can miss some: 20 entries read every 50 ms make 400
// readings a second, and 1024 last about 2.5 seconds.
constexpr std::size_t kKeptReadings = 1024;
// Only finished jobs are dropped to keep to this number, so many running ones can exceed it.
constexpr std::size_t kKeptJobs = 64;
// Milliseconds, as the two limits below. It stays above kWatchTick, so a due entry is noticed
// within its own period.
constexpr std::int64_t kShortestWatch = 50;
constexpr std::int64_t kShortestSync = 1;
constexpr std::int64_t kLongestPeriod = 3600 * 1000;

struct NmtCommand {
    const char* name;
    std::int32_t specifier;
};
// The words are matched exactly, case included; the error text in Nmt repeats them and has to
// follow a change here.
constexpr NmtCommand kNmtCommands[] = {
    {"start", TAVIKCAN_NMT_START},
    {"stop", TAVIKCAN_NMT_STOP},
    {"preop", TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL},
    {"reset", TAVIKCAN_NMT_RESET_NODE},
    {"reset-comm", TAVIKCAN_NMT_RESET_COMMUNICATION},
};

// Checks the range before narrowing: 257 cast to eight bits would otherwise address node 1.
std::uint8_t NodeId(int node) {
    if (node < 1 || node > 127)
        throw ApiError(400, "node must be 1..127, not " + std::to_string(node));
    return static_cast<std::uint8_t>(node);
}

std::string EntryName(std::uint8_t node, std::uint16_t index, std::uint8_t sub) {
    return "node " + std::to_string(node) + " " + HexText(index, 4) + ":" + Hex(sub, 2);
}

// An SDO failure as the API answers it: 502 with the abort code and its words.
[[noreturn]] void ThrowSdoFailure(const interop::TavikCanInteropSdoException& error) {
    Json body;
    body["error"] = master::SdoFailureText(error);
    const auto& result = error.Result();
    // Zero stands for no abort code, also when the exception carries no result; both fields are
    // then null but still present.
    const std::uint32_t abort = result ? result->AbortCode() : 0;
    if (abort != 0) {
        body["abortCode"] = abort;
        body["abortText"] = master::AbortCodeText(abort);
    } else {
        body["abortCode"] = nullptr;
        body["abortText"] = nullptr;
    }
    throw ApiError(502, std::move(body));
}

// Runs one transfer or driver call of an action and turns its failures into ApiError.
template <class Call>
auto Guarded(Call call) -> decltype(call()) {
    // The SDO failure is caught ahead of the general driver failure, so that its abort code
    // reaches the client.
    try {
        return call();
    } catch (const ApiError&) {
        // Already in the API's form: it keeps its own status.
        throw;
    } catch (const interop::TavikCanInteropSdoException& error) {
        ThrowSdoFailure(error);
    } catch (const master::MasterError& error) {
        // A bad value is the request's fault (400); the other kinds come from the transfer (502).
        throw ApiError(error.Kind() == master::Failure::kBadValue ? 400 : 502, error.what());
    } catch (const interop::TavikCanInteropException& error) {
        const std::string text = master::DriverResultText(error.ErrorCode());
        throw ApiError(502, text.empty() ? std::string(error.what()) : text);
    }
}

// The raw bytes go along as hex, so a client can still read a value whose type is not known.
Json DecodedJsonOf(const master::DecodedValue& decoded, std::span<const std::uint8_t> bytes) {
    Json json;
    json["value"] = DecodedJson(decoded);
    json["hex"] = HexBytes(bytes);
    json["text"] = Utf8Text(decoded.text);
    json["type"] = master::ValueTypeName(decoded.type);
    return json;
}

}  // namespace

WebBackend::WebBackend(interop::TavikCanInterface& can,
                       const interop::TavikCanBridgeAddress& bridge, const std::string& driverPath,
                       master::NetworkView& view, BackendOptions options)
    : can_(can),
      bridge_(bridge),
      view_(view),
      options_(std::move(options)),
      capture_(driverPath),
      busLoad_(driverPath),
      progress_(driverPath, bridge) {}

// The threads use this object, so they have to be joined before its members go. After an earlier
// Stop this call does nothing.
WebBackend::~WebBackend() {
    Stop();
}

void WebBackend::Start() {
    // Set before any thread makes a transfer. Once stopping, the jobs' next transfer is
    // refused, so that a DCF or a boot ends soon rather than after its last entry.
    master::SetTransferRunner(
        [this](std::uint8_t, const std::string& what, const std::function<void()>& transfer) {
            // Asked before each transfer, so one that is already running still completes.
            if (stopping_)
                throw master::MasterError(master::Failure::kFailed,
                                          what + " not made: the server is shutting down");
            transfer();
        });
    // Either way reader_ holds a single thread that feeds the view: with real frames, or with
    // states polled from the driver.
    captureAvailable_ = capture_.Available();
    if (captureAvailable_) {
        const std::int32_t started = capture_.Start(bridge_, options_.captureBuffer);
        if (started != TAVIKCAN_RESULT_SUCCESS) {
            const std::string text = master::DriverResultText(started);
            // Thrown before any of the threads is started, so there is none to join.
            throw ToolError(ExitCodeForDriverResult(started),
                            "cannot capture the bus: " +
                                (text.empty() ? "result " + std::to_string(started) : text));
        }
        reader_ = std::thread([this] { ReadCapture(); });
    } else {
        reader_ = std::thread([this] { FollowNodeStates(); });
    }
    housekeeping_ = std::thread([this] { Housekeeping(); });
    watcher_ = std::thread([this] { ReadWatches(); });
}

// The order matters: first the flag, then the wake-up, the joins, and last the transfer runner.
void WebBackend::Stop() {
    // Only the first caller does the work; a later one returns at once, even while the first is
    // still joining.
    if (stopping_.exchange(true))
        return;
    {
        // The lock closes a gap: a thread in Pause has either seen the flag or is already waiting,
        // so the notification cannot fall between its check and its wait.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    // A thread is not joinable when Start was not called or threw before making it.
    for (std::thread* thread : {&reader_, &housekeeping_, &watcher_}) {
        if (thread->joinable())
            thread->join();
    }
    std::unique_ptr<master::SyncProducer> sync;
    {
        // StartSync tests stopping_ under this same lock, so no new producer can appear once this
        // one is taken out.
        std::lock_guard lock(syncMutex_);
        sync = std::move(sync_);
    }
    sync.reset();
    std::vector<JobThread> jobs;
    {
        // The threads are taken out first and joined without the lock, because each job needs
        // mutex_ to end. StartJob refuses under the same lock once stopping_ is set, so the list
        // is complete.
        std::lock_guard lock(mutex_);
        jobs.swap(jobThreads_);
    }
    for (JobThread& job : jobs)
        job.thread.join();
    // Last, because the runner uses this object and jobs may make transfers until they are joined.
    master::SetTransferRunner({});
}

std::string WebBackend::Lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

// The first reason stays; later ones are often only its consequences.
void WebBackend::SetLost(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (lost_.empty())
        lost_ = why;
}

// True when the whole time passed, false as soon as the server stops. A loop of the form while
// (Pause(...)) therefore ends without sitting out its wait, and the predicate keeps a spurious
// wake-up from cutting the wait short.
bool WebBackend::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void WebBackend::ReadCapture() {
    // The capture ends on this thread, after its last Read (which waits kReadWait at
    // most): CaptureSource's own state is not meant for a Stop from another thread.
    struct StopCapture {
        master::CaptureSource& capture;
        ~StopCapture() { capture.Stop(); }
    } stopCapture{capture_};
    std::vector<master::CaptureRecord> records;
    // Room for a full batch, kept over the loop because clear() leaves the capacity.
    records.reserve(master::CaptureSource::kBatch);
    std::uint64_t lost = 0;
    while (!stopping_) {
        records.clear();
        const std::int32_t result = capture_.Read(records, lost, kReadWait);
        // Records that came along with a failing result are still handed on before the result is
        // looked at.
        if (!records.empty())
            view_.Take(std::span<const master::CaptureRecord>(records));
        if (result != TAVIKCAN_RESULT_SUCCESS) {
            // A failure while stopping is part of the shutdown and not reported as a lost bus.
            if (!stopping_) {
                const std::string text = master::DriverResultText(result);
                SetLost(text.empty() ? "result " + std::to_string(result) : text);
            }
            // The capture is not started again: after a failure this thread ends and Lost() keeps
            // the reason.
            return;
        }
        // A full batch is followed by the next read at once, as more may be queued; after an empty
        // one there is nothing to gather.
        if (!records.empty() && records.size() < master::CaptureSource::kBatch)
            Pause(kGather);
    }
}

// Without the capture the view learns the nodes' states from the driver's node table,
// as heartbeats would tell them: a heartbeat frame per node and reading.
void WebBackend::FollowNodeStates() {
    while (Pause(std::chrono::milliseconds(500))) {
        std::vector<master::CaptureRecord> records;
        try {
            const interop::ByteArray nodes = can_.EnumerateNodes();
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const std::int32_t state = can_.GetNodeState(nodes[i]);
                // No heartbeat is made up for a node whose state the driver does not know.
                if (state == TAVIKCAN_NODE_STATE_UNKNOWN)
                    continue;
                master::CaptureRecord record;
                record.frame.timeMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
                // CANopen heartbeats use identifier 0x700 plus the node ID, with the state as the
                // only data byte: node 5 in state 0x05 (operational) becomes frame 0x705 holding
                // 05.
                record.frame.id = 0x700u + nodes[i];
                record.frame.dlc = 1;
                record.frame.data[0] = static_cast<std::uint8_t>(state);
                records.push_back(record);
            }
        } catch (const interop::TavikCanInteropException&) {
            // The housekeeping thread tells a lost bridge.
        }
        // Nodes read before a failure part-way through the list still count.
        if (!records.empty())
            view_.Take(std::span<const master::CaptureRecord>(records));
    }
}

void WebBackend::Housekeeping() {
    bool askBridge = true;
    CommonOptions common;  // the bridge's time-out is the driver's own here
    while (Pause(kHousekeeping)) {
        if (busLoad_.Available()) {
            std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
            // Without a figure the view is not told anything, so a failed reading does not show as
            // a load of zero.
            if (const auto load = busLoad_.Read(bridge_, &result))
                view_.SetBusLoad(*load);
        }
        ReadIdentities();
        // With the capture running, its own failing read reports the loss, and the bridge need not
        // be asked.
        if (!captureAvailable_) {
            const std::string lost = BridgeLoss(can_, askBridge, common);
            if (!lost.empty())
                SetLost(lost);
        }
    }
}

// Each node heard is asked for its identity once, when it is not stopped (a stopped
// node answers no SDO); one that failed for a lost bridge is asked again.
void WebBackend::ReadIdentities() {
    for (const master::NodeView& node : view_.Nodes()) {
        if (stopping_)
            return;
        // State 0x04 is "stopped" in a heartbeat. Such a node is not marked as read, so it is
        // asked in a later round once it has left that state.
        if (node.heartbeat == master::HeartbeatStatus::kNone || node.state == 0x04 ||
            identitiesRead_.count(node.node) != 0)
            continue;
        try {
            const master::NodeIdentity identity = master::ReadNodeIdentity(can_, node.node);
            view_.SetIdentity(node.node, identity);
            // Reached only when the reading did not throw; otherwise the node stays out of the set
            // and the next round tries again.
            identitiesRead_.insert(node.node);
        } catch (const std::exception&) {
            // The bridge went away: the reader or the check above tells it.
        }
    }
}

// Collects what is due under the lock, then reads it one entry after the other without the lock.
void WebBackend::ReadWatches() {
    while (Pause(kWatchTick)) {
        // Copies, so that AddWatch and RemoveWatch need not wait for slow transfers. An entry
        // removed meanwhile can still give one last reading.
        std::vector<Watch> due;
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, watch] : watches_) {
                // Example: with a period of 50 ms, due at 100 and now at 230, one reading is made
                // and the due time moves over 150 and 200 to 250. The period must be above zero
                // for this loop to end; AddWatch demands at least 50.
                if (watch.due <= now) {
                    due.push_back(watch);
                    // On a grid from the first reading; a slow node skips, never bursts.
                    while (watch.due <= now)
                        watch.due += watch.period;
                }
            }
        }
        for (const Watch& watch : due) {
            if (stopping_)
                return;
            Json reading;
            reading["id"] = watch.id;
            try {
                // Guarded, inside ReadEntry, turns transfer failures into the ApiError caught
                // here.
                const Json value = ReadEntry(watch.node, watch.index, watch.sub, watch.type);
                reading["value"] = value["value"];
                reading["text"] = value["text"];
                reading["error"] = nullptr;
            } catch (const ApiError& error) {
                // A failure is pushed as a reading too, with the same keys, so the page can show
                // the error in place of an old value.
                reading["value"] = nullptr;
                reading["text"] = nullptr;
                reading["error"] = error.what();
            }
            // Taken after the transfer: the time of the answer, not the time it was due.
            reading["time"] = EpochMillis(std::chrono::system_clock::now());
            PushWatchReading(std::move(reading));
        }
    }
}

void WebBackend::PushWatchReading(Json json) {
    std::lock_guard lock(mutex_);
    // The number goes up by one per reading, over all watches, and lets a client name the last one
    // it has.
    readings_.push_back({++readingSeq_, std::move(json)});
    while (readings_.size() > kKeptReadings)
        readings_.pop_front();
}

// A client passes the last number it saw and gets only what is newer. If it fell behind, the gap
// is skipped: asking from 10 when 2000 is the latest gives 977 to 2000.
std::vector<WatchReading> WebBackend::WatchReadingsSince(std::uint64_t seq) const {
    std::lock_guard lock(mutex_);
    std::vector<WatchReading> out;
    for (const WatchReading& reading : readings_) {
        if (reading.seq > seq)
            out.push_back(reading);
    }
    return out;
}

// A client that starts from this number gets only the readings still to come.
std::uint64_t WebBackend::LastWatchSeq() const {
    std::lock_guard lock(mutex_);
    return readingSeq_;
}

// Gives each changed job once, in its present state: one that went from version 5 to 9 appears
// only with 9. The list is not sorted by version.
std::vector<JobState> WebBackend::JobsSince(std::uint64_t version) const {
    std::lock_guard lock(mutex_);
    std::vector<JobState> out;
    for (const auto& [id, job] : jobs_) {
        if (job.version > version)
            out.push_back(job);
    }
    return out;
}

std::uint64_t WebBackend::JobsVersion() const {
    std::lock_guard lock(mutex_);
    return jobsVersion_;
}

// The type named in the request comes first, then the one in the node's EDS, then `fallback`. The
// node must be checked by the caller, as it is narrowed here without a test.
master::ValueType WebBackend::TypeOf(int node, std::uint16_t index, std::uint8_t sub,
                                     const std::string& type, master::ValueType fallback) const {
    if (!type.empty()) {
        try {
            return master::ParseValueType(type);
        } catch (const master::MasterError& error) {
            throw ApiError(400, std::string(error.what()) + " (" + master::ValueTypeList() + ")");
        }
    }
    if (const auto eds = view_.NodeDescription(static_cast<std::uint8_t>(node))) {
        if (const auto* entry = eds->Find(index, sub)) {
            // A data type with no counterpart gives Auto and falls through to `fallback`, like an
            // entry the EDS lacks.
            const master::ValueType fromEds = master::ValueTypeFromDataType(entry->data_type);
            if (fromEds != master::ValueType::Auto)
                return fromEds;
        }
    }
    return fallback;
}

// Blocks the calling thread until the node has answered or the transfer has failed.
Json WebBackend::ReadEntry(int node, std::uint16_t index, std::uint8_t sub,
                           const std::string& type) {
    const std::uint8_t id = NodeId(node);
    // An unknown type is allowed here, unlike in WriteEntry: the bytes exist already and are shown
    // as hex in any case.
    const master::ValueType valueType = TypeOf(id, index, sub, type, master::ValueType::Auto);
    const std::vector<std::uint8_t> bytes =
        Guarded([&] { return master::ReadObject(can_, id, index, sub); });
    return DecodedJsonOf(master::DecodeValue(valueType, bytes), bytes);
}

void WebBackend::WriteEntry(int node, std::uint16_t index, std::uint8_t sub,
                            const std::string& type, const std::string& value) {
    const std::uint8_t id = NodeId(node);
    const master::ValueType valueType = TypeOf(id, index, sub, type, master::ValueType::Auto);
    // The type decides how many bytes are sent: "5" is one byte as an 8-bit number and four as a
    // 32-bit one.
    if (valueType == master::ValueType::Auto)
        throw ApiError(400, "the type of " + EntryName(id, index, sub) +
                                " is not known (no EDS): give \"type\" (" +
                                master::ValueTypeList() + ")");
    std::vector<std::uint8_t> bytes;
    try {
        // Encoded before the transfer, so that a text that does not fit the type is refused
        // without any bus traffic.
        bytes = master::EncodeValue(valueType, value);
    } catch (const master::MasterError& error) {
        throw ApiError(400, error.what());
    }
    Guarded([&] { master::WriteObject(can_, id, index, sub, bytes); });
}

void WebBackend::Nmt(int node, const std::string& command) {
    // NodeId is not used here because 0, which it refuses, addresses all nodes in NMT.
    if (node < 0 || node > 127)
        throw ApiError(400, "node must be 0 (all) or 1..127, not " + std::to_string(node));
    const auto* found = std::find_if(std::begin(kNmtCommands), std::end(kNmtCommands),
                                     [&](const NmtCommand& c) { return command == c.name; });
    if (found == std::end(kNmtCommands))
        throw ApiError(
            400, "unknown NMT command '" + command + "' (start, stop, preop, reset, reset-comm)");
    Guarded([&] { can_.SetNodeState(node, found->specifier); });
}

void WebBackend::StartSync(std::int64_t periodMs) {
    if (periodMs < kShortestSync || periodMs > kLongestPeriod)
        throw ApiError(400, "periodMs must be 1..3600000");
    master::SyncOptions options;
    options.period = std::chrono::milliseconds(periodMs);
    auto producer = std::make_unique<master::SyncProducer>(can_, options);
    // Declared before the lock and so destroyed after it is released.
    std::unique_ptr<master::SyncProducer> old;
    std::lock_guard lock(syncMutex_);
    // Stop sets the flag before it takes this lock: either it finds the producer stored below, or
    // this call sees the flag and refuses.
    if (stopping_)
        throw ApiError(409, "the server is shutting down");
    // The running producer is stopped before the new one starts, so the two do not send SYNC side
    // by side.
    old = std::move(sync_);
    if (old)
        old->Stop();  // its thread calls the driver, never this lock
    producer->Start();
    // Stored only once it has started; if Start throws, sync_ is left empty and no SYNC is
    // produced.
    sync_ = std::move(producer);
}

void WebBackend::StopSync() {
    std::lock_guard lock(syncMutex_);
    if (!sync_)
        throw ApiError(409, "no SYNC is being produced");
    // Stopped under the lock, so a StartSync arriving now waits until this producer has ended.
    sync_->Stop();
    sync_.reset();
}

int WebBackend::AddWatch(int node, std::uint16_t index, std::uint8_t sub, const std::string& type,
                         std::int64_t periodMs) {
    Watch watch;
    watch.node = NodeId(node);
    if (periodMs < kShortestWatch || periodMs > kLongestPeriod)
        throw ApiError(400, "periodMs must be 50..3600000");
    TypeOf(node, index, sub, type, master::ValueType::Auto);  // refuses an unknown type
    watch.index = index;
    watch.sub = sub;
    // Kept as text and resolved again by ReadEntry at each reading, so an EDS the view receives
    // later takes effect.
    watch.type = type;
    watch.period = std::chrono::milliseconds(periodMs);
    // Due at once: the first reading comes with the watcher's next tick, not after a full period.
    watch.due = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // The counter only goes up, so a removed watch's number is not given to another. Watching the
    // same entry twice makes two watches.
    watch.id = nextWatch_++;
    watches_[watch.id] = watch;
    return watch.id;
}

bool WebBackend::RemoveWatch(int id) {
    std::lock_guard lock(mutex_);
    return watches_.erase(id) > 0;
}

// Returns the bytes undecoded and, unlike StartFileDownload, runs on the calling thread until the
// transfer ends.
std::vector<std::uint8_t> WebBackend::ReadFileEntry(int node, std::uint16_t index,
                                                    std::uint8_t sub) {
    const std::uint8_t id = NodeId(node);
    return Guarded([&] {
        return master::ReadObject(can_, id, index, sub, master::kFileReadLimit, &progress_);
    });
}

// Registers the job, starts its thread and returns the number under which JobsSince reports it.
// `work` runs without the lock; what it returns becomes the result, what it throws the error text.
int WebBackend::StartJob(const std::string& kind, std::function<Json(int id)> work) {
    std::vector<JobThread> ended;
    std::unique_lock lock(mutex_);
    // Tested under mutex_, which Stop takes to collect the threads: a job is either in its list or
    // refused here.
    if (stopping_)
        throw ApiError(409, "the server is shutting down");
    // The threads of jobs that have ended are joined, outside the lock (their last act
    // was to take it).
    for (auto it = jobThreads_.begin(); it != jobThreads_.end();) {
        if (*it->ended) {
            ended.push_back(std::move(*it));
            it = jobThreads_.erase(it);
        } else {
            ++it;
        }
    }
    const int id = nextJob_++;
    JobState& job = jobs_[id];
    job.id = id;
    job.kind = kind;
    job.version = ++jobsVersion_;
    // The oldest finished jobs go: the page has seen them in the stream.
    while (jobs_.size() > kKeptJobs) {
        // Skips running jobs, the one just added among them, so the reference `job` stays valid.
        auto oldest = std::find_if(jobs_.begin(), jobs_.end(),
                                   [](const auto& entry) { return entry.second.done; });
        // All are still running: the map stays above the limit until a later call finds finished
        // ones.
        if (oldest == jobs_.end())
            break;
        jobs_.erase(oldest);
    }
    // Shared by the thread and its JobThread entry, so it outlives whichever goes first.
    auto endFlag = std::make_shared<std::atomic<bool>>(false);
    // mutex_ is still held here, so even work that returns at once cannot report its end before
    // the thread is in jobThreads_.
    std::thread thread([this, id, endFlag, work = std::move(work)] {
        Json result;
        std::string error;
        try {
            result = work(id);
        } catch (const ApiError& e) {
            error = e.what();
        } catch (const interop::TavikCanInteropSdoException& e) {
            error = master::SdoFailureText(e);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard lock(mutex_);
        auto found = jobs_.find(id);
        if (found != jobs_.end()) {
            found->second.done = true;
            // A failed job keeps the progress it had reached; a successful one is set to 1 even if
            // its last report was lower.
            found->second.progress = error.empty() ? 1.0 : found->second.progress;
            found->second.result = std::move(result);
            found->second.error = Utf8Text(error);
            // The new version is what makes JobsSince report the end.
            found->second.version = ++jobsVersion_;
        }
        *endFlag = true;
    });
    jobThreads_.push_back({std::move(endFlag), std::move(thread)});
    lock.unlock();
    for (JobThread& job : ended)
        job.thread.join();
    return id;
}

void WebBackend::SetJobProgress(int id, double progress) {
    std::lock_guard lock(mutex_);
    auto found = jobs_.find(id);
    // An unchanged figure does not raise the version, so it is not sent again, and a late report
    // cannot alter a finished job.
    if (found != jobs_.end() && !found->second.done && found->second.progress != progress) {
        found->second.progress = std::clamp(progress, 0.0, 1.0);
        found->second.version = ++jobsVersion_;
    }
}

int WebBackend::StartFileDownload(int node, std::uint16_t index, std::uint8_t sub,
                                  std::vector<std::uint8_t> bytes) {
    const std::uint8_t id = NodeId(node);
    // Refused before a job exists, so the client gets a 400 rather than a job that fails.
    if (bytes.empty())
        throw ApiError(400, "the body holds no bytes to download");
    return StartJob("sdo-download", [this, id, index, sub, bytes = std::move(bytes)](int job) {
        // The driver tells how far the transfer is; a thread of the job's own asks it.
        std::atomic<bool> finished{false};
        // A second thread is needed because WriteObject blocks this one until the transfer ends.
        std::thread poller([&] {
            while (!finished && Pause(std::chrono::milliseconds(100))) {
                // A total of zero is left out, as it would be a division by zero; 512 of 2048
                // bytes give 0.25.
                if (const auto figures = progress_.Poll(id); figures && figures->total > 0)
                    SetJobProgress(job, static_cast<double>(figures->done) /
                                            static_cast<double>(figures->total));
            }
        });
        try {
            Guarded([&] { master::WriteObject(can_, id, index, sub, bytes); });
        } catch (...) {
            // The poller uses this function's locals, and destroying a thread that is not joined
            // ends the program, so it is joined before the exception goes on.
            finished = true;
            poller.join();
            throw;
        }
        // The poller sees this only after its current Pause, so the job can last some 100 ms
        // longer than the transfer.
        finished = true;
        poller.join();
        return Json{
            {"node", id}, {"index", HexText(index, 4)}, {"sub", sub}, {"bytes", bytes.size()}};
    });
}

int WebBackend::StartDcf(int node, const std::string& text) {
    const std::uint8_t id = NodeId(node);
    // Shared pointers, because std::function needs a callable that can be copied. The job holds
    // the file and the plan until its work is destroyed.
    auto file = std::make_shared<master::eds::EdsFile>();
    // Parsed and planned on the calling thread, so a faulty DCF is answered with 400 and starts no
    // job.
    try {
        *file = master::eds::ParseEdsText(text, "the DCF sent");
    } catch (const master::eds::EdsError& error) {
        throw ApiError(400, error.what());
    }
    auto plan = std::make_shared<master::DcfPlan>(master::PlanDcf(*file, id, false));
    if (plan->actions.empty())
        throw ApiError(400, "the DCF sets no value for node " + std::to_string(id));
    return StartJob("dcf", [this, id, file, plan](int job) {
        const master::DcfApplier applier(&can_, id);
        std::size_t done = 0;
        // The skipped entries count as steps as well: with 8 actions and 2 skipped, the third
        // report gives 0.3.
        const std::size_t total = plan->actions.size() + plan->skipped.size();
        const master::DcfApplyReport report =
            applier.Apply(*plan, [&](const master::DcfActionResult&) {
                SetJobProgress(job, static_cast<double>(++done) / static_cast<double>(total));
            });
        Json result;
        result["node"] = id;
        // Entries that failed do not make the job itself fail: its error stays empty, and this
        // field tells the outcome.
        result["succeeded"] = report.Succeeded();
        result["written"] = report.written;
        result["skipped"] = report.skipped;
        result["failed"] = report.failed;
        result["notTried"] = report.notTried;
        Json failures = Json::array();
        for (const master::DcfActionResult& action : report.actions) {
            // Only the failed actions are listed; "entry" is left out for an action that has no
            // value.
            if (action.failure.empty())
                continue;
            Json failure;
            if (action.value)
                failure["entry"] =
                    HexText(action.value->index, 4) + ":" + Hex(action.value->subindex, 2);
            failure["failure"] = Utf8Text(action.failure);
            failures.push_back(std::move(failure));
        }
        result["failures"] = std::move(failures);
        result["readBackDifferences"] = report.differences.size();
        return result;
    });
}

int WebBackend::StartAssignAll() {
    {
        // A scope of its own, since StartJob takes the same mutex and it cannot be locked twice by
        // one thread.
        std::lock_guard lock(mutex_);
        if (lssOrBootRunning_)
            throw ApiError(409, "an LSS assignment or a boot runs already");
        // Claimed in the same locked step as the test, so that of two requests at once only one
        // gets through.
        lssOrBootRunning_ = true;
    }
    try {
        return StartJob("lss-assign-all", [this](int) {
            // Gives the claim back however the work ends. Being the first local it is destroyed
            // last, so the port and the LSS master are gone before another run may begin.
            struct Done {
                WebBackend* self;
                ~Done() {
                    std::lock_guard lock(self->mutex_);
                    self->lssOrBootRunning_ = false;
                }
            } done{this};
            master::AssignOptions options;
            // Every node in the view counts as taken, so that its number is not assigned a second
            // time.
            for (const master::NodeView& node : view_.Nodes())
                options.taken.set(node.node);
            // The port's frames come through the library's PDO subscriber, which the
            // capture does not need.
            master::FramePort port(can_, {master::LssMaster::kSlaveId});
            // Comes before the LSS master is made, so the port is in place when the first answer
            // can arrive.
            port.Install();
            master::LssMaster lss(port);
            Json assigned = Json::array();
            for (const master::AssignedNode& node : lss.AssignAll(options)) {
                assigned.push_back({{"node", node.nodeId},
                                    {"vendorId", node.identity.vendorId},
                                    {"productCode", node.identity.productCode},
                                    {"revision", node.identity.revisionNumber},
                                    {"serial", node.identity.serialNumber},
                                    {"stored", node.stored}});
            }
            return Json{{"assigned", std::move(assigned)}};
        });
    } catch (...) {
        // StartJob threw, for instance because the server is stopping: the work did not run, so
        // its Done cannot release the claim.
        std::lock_guard lock(mutex_);
        lssOrBootRunning_ = false;
        throw;
    }
}

int WebBackend::StartBoot() {
    if (!options_.network)
        throw ApiError(409, "no network file: start `tavikcan web` with --network FILE");
    {
        // The same claim as in StartAssignAll, so a boot and an LSS assignment exclude each other.
        std::lock_guard lock(mutex_);
        if (lssOrBootRunning_)
            throw ApiError(409, "an LSS assignment or a boot runs already");
        lssOrBootRunning_ = true;
    }
    try {
        return StartJob("boot", [this](int job) {
            struct Done {
                WebBackend* self;
                ~Done() {
                    std::lock_guard lock(self->mutex_);
                    self->lssOrBootRunning_ = false;
                }
            } done{this};
            master::NetworkBoot boot(can_, *options_.network);
            // At least 1, so that a network without slaves does not lead to a division by zero.
            const std::size_t slaves = std::max<std::size_t>(1, options_.network->slaves.size());
            std::mutex progressMutex;
            // A set, so a node that reports its end twice counts once.
            std::set<std::uint8_t> finished;
            const master::BootReport report =
                boot.Run({}, [&](const master::BootProgress& progress) {
                    if (progress.step != master::BootStep::kDone)
                        return;
                    // Copied out so that SetJobProgress, which takes mutex_, runs without
                    // progressMutex held. Two of four slaves done give 0.5.
                    std::size_t count = 0;
                    {
                        std::lock_guard lock(progressMutex);
                        finished.insert(progress.nodeId);
                        count = finished.size();
                    }
                    SetJobProgress(job, static_cast<double>(count) / static_cast<double>(slaves));
                });
            // The view has the report before the job counts as done, so a page that reacts to the
            // end finds it there.
            view_.SetBootReport(report);
            Json result;
            // As with a DCF, slaves that did not boot show up here and not as an error of the job.
            result["succeeded"] = report.Succeeded();
            result["durationMs"] = report.duration.count();
            Json list = Json::array();
            for (const master::SlaveBootReport& slave : report.slaves) {
                Json json = BootJson(slave);
                json["node"] = slave.nodeId;
                list.push_back(std::move(json));
            }
            result["slaves"] = std::move(list);
            return result;
        });
    } catch (...) {
        // Needed only when no job was started; otherwise Done releases the claim.
        std::lock_guard lock(mutex_);
        lssOrBootRunning_ = false;
        throw;
    }
}

}  // namespace tavikcan::tool::web
