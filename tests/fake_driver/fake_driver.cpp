// The fake driver library: records calls, returns scripted results, fills
// out-parameters from programmed values and fires notifications on demand.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "fake_driver_control.h"
#include "tavikcan/driver/can_driver_exports.h"
#include "tavikcan/driver/version_note.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Answers the driver's exported C functions from one shared, mutex-guarded state that tests
// program through the fake_driver functions. An exported call is stored with its argument bytes
// and thread, then answered with the next queued result or the entry's default; out-parameters are
// filled from the programmed values. Notifications go to the pointers last given to
// CAN_RegisterEvents, either on the caller's thread or, for the Async variants, on a notification
// thread started on first use. Values have to be programmed before the call that should see them.
TAVIKCAN_VERSION_NOTE("9.8.7.6")

#if defined(_WIN32)
namespace {
// Set when Windows unloads the module because the process is ending. By then every
// other thread has been killed, wherever it was (inside a condition-variable wait
// too), so the notification thread can neither be woken nor joined: both would wait
// forever and the process would never exit.
bool processEnding = false;
}  // namespace

// On detach, reserved is non-null only when the process is ending. After FreeLibrary it is null,
// the flag stays false, and the Notifier's destructor stops and joins its thread in the normal
// way.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Runs before the module's static destructors.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        processEnding = true;
    }
    // Windows looks at this value on process attach, where FALSE would make loading the library
    // fail.
    return TRUE;
}
#endif

namespace fake_driver {

namespace {

// Entry values index the per-entry arrays directly, so Count has to stay the last enumerator.
constexpr std::size_t kEntries = static_cast<std::size_t>(Entry::Count);

// Everything the fake knows between calls. The mutex guards all other members; the control
// functions and the exported functions both take it, because tests program the fake while other
// threads call into it.
struct State {
    std::mutex mutex;
    // One-shot results, taken from the front, one per call. Once an entry's queue is empty, its
    // value in defaults applies.
    std::array<std::deque<std::int32_t>, kEntries> queued;
    std::array<std::int32_t, kEntries> defaults{};
    std::array<std::vector<Call>, kEntries> calls;
    // Tells whether a test chose a default result for CAN_EnumerateBridges. While false, the call
    // returns the number of programmed bridges instead of the stored default.
    bool bridgeResultSet = false;
    std::vector<CAN_BRIDGEADDR> bridges;
    std::uint8_t firmwareMajor = 0, firmwareMinor = 0;
    std::uint8_t bridgeNodeId = 0;
    std::uint32_t bridgeBaudRate = 0;
    std::int32_t lastBridgeError = 0, resetCode = 0;
    std::array<std::uint8_t, CAN_NODE_TABLE_SIZE> nodeTable{};
    std::uint8_t findNodeAnswer = 0, nodeState = 0;
    std::deque<SdoResponse> sdoReads, sdoWrites;
    SdoResponse defaultSdoRead, defaultSdoWrite;
    // Scripted answers of CAN_GetPDO, each a result with its record, handed out in order and once
    // each.
    std::deque<PdoFetch> pdoFetches;
    // Null until CAN_RegisterEvents stores a pointer; firing a notification then does nothing.
    CAN_PdoNotification pdoNotification = nullptr;
    CAN_EmcyNotification emcyNotification = nullptr;

    // Gives a freshly loaded library its success defaults and default SDO responses before any
    // test calls Reset.
    State() { ResetLocked(); }

    // The caller holds the mutex, which is not recursive, so this must not lock it again. The
    // constructor may call it unlocked because no other thread can reach the object yet.
    void ResetLocked() {
        for (auto& q : queued)
            q.clear();
        defaults.fill(CAN_RESULT_SUCCESS);
        // Call indexes start again at 0 for each entry after this.
        for (auto& c : calls)
            c.clear();
        bridges.clear();
        firmwareMajor = firmwareMinor = 0;
        bridgeNodeId = 0;
        bridgeBaudRate = 0;
        lastBridgeError = resetCode = 0;
        nodeTable.fill(0);
        findNodeAnswer = nodeState = 0;
        sdoReads.clear();
        sdoWrites.clear();
        // No data bytes: a read answered with this leaves the caller's buffer untouched but still
        // fills the result record.
        defaultSdoRead = {{}, {0, 1, 0}};
        defaultSdoWrite = {{}, {0, 1, 0}};
        pdoFetches.clear();
        // Forgetting the pointers means later notifications go nowhere until the host registers
        // again.
        pdoNotification = nullptr;
        emcyNotification = nullptr;
    }
};

// Built on first use, so it is ready however early a call arrives, and C++ makes that first
// initialization thread-safe.
State& TheState() {
    static State state;
    return state;
}

// The fake's own notification thread; joined when the library is unloaded, so no
// code of an unloaded module ever runs. (On Windows the join runs under the loader
// lock, which the ending thread needs too: a module that ever fired asynchronously
// must only leave with the process. The tests link that one, so it does.)
class Notifier {
  public:
    ~Notifier() {
#if defined(_WIN32)
        if (processEnding) {
            if (thread_.joinable()) {
                // Destroying a std::thread that is still joinable calls std::terminate, so the
                // handle is given up first.
                thread_.detach();
            }
            return;
        }
#endif
        {
            // Set under the lock so that Run cannot test its condition, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Without a single Post no thread was started, and joining an empty std::thread throws.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Queues a task and returns without waiting for it. Tasks run one at a time in the order
    // posted.
    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            // The thread starts with the first task, so a library that fires nothing
            // asynchronously has none to join on unload. Run begins by taking the mutex, so it
            // waits until this block has queued the task.
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { Run(); });
            }
            tasks_.push_back(std::move(task));
            ++posted_;
        }
        wake_.notify_all();
    }
    // Blocks until each posted task has finished. Counters are compared because an empty queue is
    // not enough: with two tasks posted and the second still running, the queue is empty but done_
    // is 1 and posted_ is 2. A task must not call this, since its own completion is counted only
    // after it returns.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return done_ == posted_; });
    }
    // Before the first Post this is the default id, which matches no running thread.
    std::thread::id Id() {
        std::lock_guard lock(mutex_);
        return thread_.get_id();
    }

  private:
    // Body of the notification thread. It holds the mutex except while waiting or running a task.
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Reached with an empty queue only when stopping, so tasks posted before the
            // destructor ran are still carried out.
            if (tasks_.empty()) {
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // Tasks run unlocked, so a notification handler may post again and other threads may
            // post meanwhile. An exception leaving a task would leave the thread function and
            // terminate the process.
            lock.unlock();
            task();
            lock.lock();
            // Counted after the task returns, so WaitIdle cannot end while a handler is still
            // running.
            ++done_;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    // wake_ tells the thread of new tasks or of stopping; idle_ tells WaitIdle that a task is
    // done.
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t posted_ = 0, done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Notifier& TheNotifier() {
    static Notifier notifier;
    return notifier;
}

// Appends the object's memory as it stands, in the machine's byte order and with any padding. On a
// little-endian machine a 32-bit 0x181 becomes 81 01 00 00. Meant for plain values and C records,
// not for types that own memory.
template <class T>
void Append(std::vector<std::uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Records one call and returns its result; the caller holds the lock.
std::int32_t Record(State& s, Entry entry, Call call) {
    const auto i = static_cast<std::size_t>(entry);
    // Taken here, on the thread that entered the driver, so tests can check which thread made a
    // call.
    call.thread = std::this_thread::get_id();
    // Stored before the result is chosen, so calls answered with a failure count too.
    s.calls[i].push_back(std::move(call));
    // A queued result wins over the default: with -3 queued and success as the default, the first
    // call gets -3 and the next gets success.
    if (!s.queued[i].empty()) {
        const std::int32_t result = s.queued[i].front();
        s.queued[i].pop_front();
        return result;
    }
    return s.defaults[i];
}

// Joins the arguments' bytes in order with no gaps between them: a uint8_t followed by a uint32_t
// gives 5 bytes, not the 8 of a padded struct.
template <class... Args>
Call BytesOf(const Args&... args) {
    Call call;
    (Append(call.bytes, args), ...);
    return call;
}

}  // namespace

void Reset() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.ResetLocked();
}

// Holds for each later call that finds no queued result, until it is set again or Reset runs.
void SetDefaultResult(Entry entry, std::int32_t result) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.defaults[static_cast<std::size_t>(entry)] = result;
    // From here on the chosen default replaces the count of programmed bridges.
    if (entry == Entry::EnumerateBridges) {
        s.bridgeResultSet = true;
    }
}

// Adds to results already waiting, so several calls build one sequence.
void QueueResults(Entry entry, const std::vector<std::int32_t>& results) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    auto& q = s.queued[static_cast<std::size_t>(entry)];
    q.insert(q.end(), results.begin(), results.end());
}

std::size_t CallCount(Entry entry) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.calls[static_cast<std::size_t>(entry)].size();
}

// Returns a copy, which stays valid while other threads record more calls. An index out of range
// gives an empty Call, so a test that expected one fails in its comparison instead of reading past
// the end.
Call GetCall(Entry entry, std::size_t index) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    const auto& calls = s.calls[static_cast<std::size_t>(entry)];
    return index < calls.size() ? calls[index] : Call{};
}

std::size_t TotalCallCount() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    std::size_t total = 0;
    for (const auto& c : s.calls)
        total += c.size();
    return total;
}

// Sets both the records that are copied out and, unless a result is scripted, the count that is
// returned.
void SetBridges(const std::vector<CAN_BRIDGEADDR>& records) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.bridges = records;
}
void SetFirmwareVersion(std::uint8_t major, std::uint8_t minor) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.firmwareMajor = major;
    s.firmwareMinor = minor;
}
void SetBridgeConfiguration(std::uint8_t nodeId, std::uint32_t baudRate) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.bridgeNodeId = nodeId;
    s.bridgeBaudRate = baudRate;
}
void SetLastBridgeError(std::int32_t code) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.lastBridgeError = code;
}
void SetBridgeResetCode(std::int32_t code) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.resetCode = code;
}
void SetNodeTable(const std::array<std::uint8_t, CAN_NODE_TABLE_SIZE>& table) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.nodeTable = table;
}
void SetFindNodeAnswer(std::uint8_t answer) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.findNodeAnswer = answer;
}
void SetNodeState(std::uint8_t state) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.nodeState = state;
}
// Each SDO read takes one response from the front; when none is left the default response is used.
void QueueSdoReadResponses(const std::vector<SdoResponse>& responses) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.sdoReads.insert(s.sdoReads.end(), responses.begin(), responses.end());
}
void SetDefaultSdoReadResponse(const SdoResponse& response) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.defaultSdoRead = response;
}
void QueueSdoWriteResponses(const std::vector<SdoResponse>& responses) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.sdoWrites.insert(s.sdoWrites.end(), responses.begin(), responses.end());
}
void SetDefaultSdoWriteResponse(const SdoResponse& response) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.defaultSdoWrite = response;
}
void QueuePdoFetches(const std::vector<PdoFetch>& fetches) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.pdoFetches.insert(s.pdoFetches.end(), fetches.begin(), fetches.end());
}
// Lets a test see how many scripted records the host has not fetched yet.
std::size_t PendingPdoFetches() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.pdoFetches.size();
}

// Copies the pointer under the lock and lets go of the lock before returning, which FirePdo relies
// on.
CAN_PdoNotification RegisteredPdoNotification() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.pdoNotification;
}
CAN_EmcyNotification RegisteredEmcyNotification() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.emcyNotification;
}

// Runs the handler on the calling thread. The state's lock is free by then, and must be: a handler
// that fetches its PDO enters CAN_GetPDO, which takes the same mutex. The pointer may therefore be
// replaced between reading and calling it, so a handler can still run just after the host has
// deregistered it.
void FirePdo(std::int32_t pdoNum, std::int32_t overRun) {
    const CAN_PdoNotification notify = RegisteredPdoNotification();
    if (notify != nullptr) {
        notify(pdoNum, overRun);
    }
}
void FireEmcy(std::int32_t errorType, std::int32_t bridgeError, const CAN_EMCYMSG& message,
              std::uint8_t nodeId) {
    const CAN_EmcyNotification notify = RegisteredEmcyNotification();
    if (notify != nullptr) {
        notify(errorType, bridgeError, message, nodeId);
    }
}
// The handler is looked up when the task runs, not when it is posted, so a registration change in
// between counts.
void FirePdoAsync(std::int32_t pdoNum, std::int32_t overRun) {
    TheNotifier().Post([=] { FirePdo(pdoNum, overRun); });
}
// The capture copies message although it is a reference, so the caller's object may be gone when
// the task runs.
void FireEmcyAsync(std::int32_t errorType, std::int32_t bridgeError, const CAN_EMCYMSG& message,
                   std::uint8_t nodeId) {
    TheNotifier().Post([=] { FireEmcy(errorType, bridgeError, message, nodeId); });
}
// Covers the Async variants only; FirePdo and FireEmcy have finished with the handler when they
// return.
void WaitForNotifications() {
    TheNotifier().WaitIdle();
}
std::thread::id NotificationThreadId() {
    return TheNotifier().Id();
}

// The names are found by index and have to follow the order of Entry. Adding an entry without its
// name leaves a null pointer at the end of the table.
const char* EntryName(Entry entry) {
    static const char* const names[kEntries] = {"Connect",
                                                "Disconnect",
                                                "EnumerateBridges",
                                                "SetTCPTimeout",
                                                "GetFirmwareVersion",
                                                "GetBridgeConfiguration",
                                                "SetBridgeConfiguration",
                                                "ResetBridge",
                                                "SetIPAddress",
                                                "GetLastBridgeError",
                                                "GetBridgeResetCode",
                                                "TransmitPDO",
                                                "RequestPDO",
                                                "RegisterPDO",
                                                "UnregisterPDOs",
                                                "SetPDOBufferSize",
                                                "GetPDO",
                                                "SDORead",
                                                "SDOWrite",
                                                "EnumerateNodes",
                                                "FindNode",
                                                "SetNodeState",
                                                "GetNodeState",
                                                "RegisterEvents"};
    const auto i = static_cast<std::size_t>(entry);
    // Count itself and anything above it are no entry and give "?".
    return i < kEntries ? names[i] : "?";
}

}  // namespace fake_driver

// ---- The 24 entry points --------------------------------------------------------------

using fake_driver::BytesOf;
using fake_driver::Entry;
using fake_driver::Record;
using fake_driver::TheState;

extern "C" {

// Returns how many bridges exist, not how many were copied: with three programmed and a capacity
// of 2, it returns 3 and fills two records.
int32_t TAVIKCAN_CDECL CAN_EnumerateBridges(CAN_BRIDGEADDR* bridges, int32_t capacity) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    fake_driver::Call call = BytesOf(capacity);
    call.pointer = reinterpret_cast<std::uintptr_t>(bridges);
    call.capacity = capacity;
    // Has to be read before Record, which takes the result off the queue.
    const bool queued = !s.queued[static_cast<std::size_t>(Entry::EnumerateBridges)].empty();
    std::int32_t result = Record(s, Entry::EnumerateBridges, std::move(call));
    if (!queued && !s.bridgeResultSet) {
        result = static_cast<int32_t>(s.bridges.size());
    }
    // A null buffer allows a call that asks for the result alone, and a failed enumeration leaves
    // the caller's records untouched.
    if (result != CAN_RESULT_ENUMERATE_FAILED && bridges != nullptr) {
        for (std::size_t i = 0; i < s.bridges.size() && i < static_cast<std::size_t>(capacity);
             ++i) {
            bridges[i] = s.bridges[i];
        }
    }
    return result;
}

int32_t TAVIKCAN_CDECL CAN_Connect(CAN_IPADDR address) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::Connect, BytesOf(address));
}

int32_t TAVIKCAN_CDECL CAN_Disconnect(void) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::Disconnect, {});
}

int32_t TAVIKCAN_CDECL CAN_SetTCPTimeout(int32_t timeout) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::SetTCPTimeout, BytesOf(timeout));
}

#if !defined(FAKE_OMIT_SEVERAL)
// Left out of a build that defines FAKE_OMIT_SEVERAL, which gives tests a library lacking this
// export.
int32_t TAVIKCAN_CDECL CAN_GetFirmwareVersion(uint8_t* major, uint8_t* minor) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::GetFirmwareVersion, {});
    // The out-parameters are written on success only, so a test can see whether the host uses them
    // after a failure.
    if (result == CAN_RESULT_SUCCESS) {
        *major = s.firmwareMajor;
        *minor = s.firmwareMinor;
    }
    return result;
}
#endif

int32_t TAVIKCAN_CDECL CAN_GetBridgeConfiguration(uint8_t* nodeId, uint32_t* baudRate) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::GetBridgeConfiguration, {});
    if (result == CAN_RESULT_SUCCESS) {
        *nodeId = s.bridgeNodeId;
        *baudRate = s.bridgeBaudRate;
    }
    return result;
}

// Recorded as 5 bytes, the node id followed by the four of the baud rate.
int32_t TAVIKCAN_CDECL CAN_SetBridgeConfiguration(uint8_t nodeId, uint32_t baudRate) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::SetBridgeConfiguration, BytesOf(nodeId, baudRate));
}

int32_t TAVIKCAN_CDECL CAN_ResetBridge(void) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::ResetBridge, {});
}

int32_t TAVIKCAN_CDECL CAN_SetIPAddress(CAN_IPADDR ip, CAN_MACADDR mac) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::SetIPAddress, BytesOf(ip, mac));
}

int32_t TAVIKCAN_CDECL CAN_GetLastBridgeError(int32_t* code) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::GetLastBridgeError, {});
    if (result == CAN_RESULT_SUCCESS) {
        *code = s.lastBridgeError;
    }
    return result;
}

int32_t TAVIKCAN_CDECL CAN_GetBridgeResetCode(int32_t* code) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::GetBridgeResetCode, {});
    if (result == CAN_RESULT_SUCCESS) {
        *code = s.resetCode;
    }
    return result;
}

// The record arrives by value and is stored whole, so unused data bytes and the rtr field are open
// to comparison too.
int32_t TAVIKCAN_CDECL CAN_TransmitPDO(CAN_PDO pdo) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::TransmitPDO, BytesOf(pdo));
}

int32_t TAVIKCAN_CDECL CAN_RequestPDO(CAN_PDO pdo) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::RequestPDO, BytesOf(pdo));
}

int32_t TAVIKCAN_CDECL CAN_RegisterPDO(CAN_PDO pdo) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::RegisterPDO, BytesOf(pdo));
}

int32_t TAVIKCAN_CDECL CAN_UnregisterPDOs(void) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::UnregisterPDOs, {});
}

#if !defined(FAKE_OMIT_SEVERAL)
int32_t TAVIKCAN_CDECL CAN_SetPDOBufferSize(int32_t size) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    return Record(s, Entry::SetPDOBufferSize, BytesOf(size));
}
#endif

// Answers in this order: a queued result, then the next scripted fetch, then "none pending".
int32_t TAVIKCAN_CDECL CAN_GetPDO(CAN_PDO* pdo) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const auto i = static_cast<std::size_t>(Entry::GetPDO);
    // Checked first because Record removes the queued result, and afterwards it could not be told
    // from the entry's default.
    const bool scriptedResult = !s.queued[i].empty();
    int32_t result = Record(s, Entry::GetPDO, {});
    // A queued result leaves both the caller's record and the waiting fetches alone, so a scripted
    // failure loses no PDO.
    if (scriptedResult) {
        return result;
    }
    if (s.pdoFetches.empty()) {
        return CAN_RESULT_NO_PDO_PENDING;
    }
    // Copied out before the pop destroys the element.
    const fake_driver::PdoFetch fetch = s.pdoFetches.front();
    s.pdoFetches.pop_front();
    if (fetch.result == CAN_RESULT_SUCCESS) {
        *pdo = fetch.record;
    }
    return fetch.result;
}

namespace {
// Shared by SDO read and write, which differ in the direction of the data and in the response
// queue they use. The status comes from the entry's results, the data and result record from the
// responses.
int32_t Sdo(Entry entry, uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
            int32_t bufferSize, CAN_SDORESULT* result) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    fake_driver::Call call = BytesOf(node, index, subIndex, bufferSize);
    call.pointer = reinterpret_cast<std::uintptr_t>(buffer);
    call.capacity = bufferSize;
    const bool write = entry == Entry::SDOWrite;
    if (write && buffer != nullptr && bufferSize > 0) {
        // For a write, the payload follows the 10 bytes of node, index, sub-index and buffer size
        // in the recorded call.
        call.bytes.insert(call.bytes.end(), buffer, buffer + bufferSize);
    }
    const int32_t status = Record(s, entry, std::move(call));
    auto& queue = write ? s.sdoWrites : s.sdoReads;
    fake_driver::SdoResponse response = write ? s.defaultSdoWrite : s.defaultSdoRead;
    // The response is used up even when the status below is a failure, so a test that scripts a
    // failing transfer has to count one response for it.
    if (!queue.empty()) {
        response = queue.front();
        queue.pop_front();
    }
    // On failure neither the buffer nor the result record is touched.
    if (status != CAN_RESULT_SUCCESS) {
        return status;
    }
    if (!write && buffer != nullptr && bufferSize > 0) {
        // Never more than the caller's buffer holds: a 6-byte response into a 4-byte buffer copies
        // 4. The result record is still handed over as scripted.
        const std::size_t n = std::min(response.data.size(), static_cast<std::size_t>(bufferSize));
        // An empty vector may give a null data pointer, which memcpy does not accept even for zero
        // bytes.
        if (n > 0) {
            std::memcpy(buffer, response.data.data(), n);
        }
    }
    *result = response.record;
    return status;
}
}  // namespace

int32_t TAVIKCAN_CDECL CAN_SDORead(uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                                   int32_t bufferSize, CAN_SDORESULT* result) {
    return Sdo(Entry::SDORead, node, index, subIndex, buffer, bufferSize, result);
}

int32_t TAVIKCAN_CDECL CAN_SDOWrite(uint8_t node, uint32_t index, uint8_t subIndex, uint8_t* buffer,
                                    int32_t bufferSize, CAN_SDORESULT* result) {
    return Sdo(Entry::SDOWrite, node, index, subIndex, buffer, bufferSize, result);
}

int32_t TAVIKCAN_CDECL CAN_EnumerateNodes(uint8_t* nodeTable) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::EnumerateNodes, {});
    if (result == CAN_RESULT_SUCCESS) {
        // Copies the full table, so the caller must provide CAN_NODE_TABLE_SIZE bytes.
        std::memcpy(nodeTable, s.nodeTable.data(), s.nodeTable.size());
    }
    return result;
}

int32_t TAVIKCAN_CDECL CAN_FindNode(uint8_t nodeId, uint8_t* answer) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    // The node id is recorded but does not select the answer: each node gets the same programmed
    // one.
    const int32_t result = Record(s, Entry::FindNode, BytesOf(nodeId));
    if (result == CAN_RESULT_SUCCESS) {
        *answer = s.findNodeAnswer;
    }
    return result;
}

int32_t TAVIKCAN_CDECL CAN_SetNodeState(uint8_t nodeId, uint8_t command) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    // Only records the command; the state that CAN_GetNodeState reports changes through the test's
    // SetNodeState alone.
    return Record(s, Entry::SetNodeState, BytesOf(nodeId, command));
}

int32_t TAVIKCAN_CDECL CAN_GetNodeState(uint8_t nodeId, uint8_t* state) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    const int32_t result = Record(s, Entry::GetNodeState, BytesOf(nodeId));
    if (result == CAN_RESULT_SUCCESS) {
        *state = s.nodeState;
    }
    return result;
}

#if !defined(FAKE_OMIT_REGISTER_EVENTS) && !defined(FAKE_OMIT_SEVERAL)
// Replaces the earlier pair of handlers; a null pointer ends that kind of notification. It does
// not wait for a handler that is already running on another thread.
int32_t TAVIKCAN_CDECL CAN_RegisterEvents(CAN_PdoNotification pdoNotification,
                                          CAN_EmcyNotification emcyNotification) {
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    fake_driver::Call call;
    // The handlers are recorded as plain addresses, PDO first, so a test can compare them or look
    // for zeros after deregistration.
    fake_driver::Append(call.bytes, reinterpret_cast<std::uintptr_t>(pdoNotification));
    fake_driver::Append(call.bytes, reinterpret_cast<std::uintptr_t>(emcyNotification));
    const int32_t result = Record(s, Entry::RegisterEvents, std::move(call));
    // Stored whatever result is returned, so notifications can be fired even after a scripted
    // failure.
    s.pdoNotification = pdoNotification;
    s.emcyNotification = emcyNotification;
    return result;
}
#endif

}  // extern "C"
