// What `tavikcan web` does behind its API: the capture reader feeding NetworkView, the
// bus load every second, each node's identity read once, the watched entries, the SYNC
// producer and the long actions as jobs (SDO file download, DCF, LSS assign-all, boot),
// all through the master library on the session's connection.
//
// Threading: the reader thread alone calls NetworkView::Take. The housekeeping thread
// reads the bus load, the identities and watches the bridge; the watch thread reads the
// watched entries; each job runs on a thread of its own. The action members run on the
// HTTP worker threads, several at once. No lock of the backend is held while it calls
// the driver, the view or the logger. Stop (or the destructor) ends every thread: the
// transfers of jobs that still run are refused from then on, so that they end at their
// next transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json_output.h"
#include "tavikcan/master/bus_load.h"
#include "tavikcan/master/capture_source.h"
#include "tavikcan/master/network_description.h"
#include "tavikcan/master/network_view.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/master/sync_producer.h"
#include "tavikcan/tavikcan.h"

namespace tavikcan::tool::web {

namespace master = Tavik::Metrology::Can::TavikCan::Master;
namespace interop = Tavik::Metrology::Can::TavikCan::Interop;

// A refusal or failure of an action, as the API answers it: the HTTP status and the
// JSON body ({"error": ...} and what belongs to it).
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, Json body)
        : std::runtime_error(body.value("error", std::string("error"))),
          status_(status),
          body_(std::move(body)) {}
    ApiError(int status, const std::string& words) : ApiError(status, Json{{"error", words}}) {}
    ApiError(int status, const char* words) : ApiError(status, std::string(words)) {}
    int Status() const { return status_; }
    const Json& Body() const { return body_; }

  private:
    int status_;
    Json body_;
};

struct BackendOptions {
    std::optional<master::NetworkDescription> network;
    std::uint32_t captureBuffer = 0;  // records; 0: the driver's default
};

// A watched entry's reading, or a job's state, as the stream carries them.
struct WatchReading {
    std::uint64_t seq = 0;
    Json json;
};
struct JobState {
    int id = 0;
    std::string kind;
    double progress = 0;  // 0..1
    bool done = false;
    Json result;        // null until done
    std::string error;  // empty unless it failed
    std::uint64_t version = 0;
};

class WebBackend {
  public:
    // `can` is connected to `bridge` through the driver at `driverPath`; all outlive this.
    WebBackend(interop::TavikCanInterface& can, const interop::TavikCanBridgeAddress& bridge,
               const std::string& driverPath, master::NetworkView& view, BackendOptions options);
    ~WebBackend();
    WebBackend(const WebBackend&) = delete;
    WebBackend& operator=(const WebBackend&) = delete;

    // Starts the capture (when the driver has it) and the threads. ApiError never; a
    // capture the driver refuses raises ToolError.
    void Start();
    void Stop();

    bool CaptureAvailable() const { return captureAvailable_; }
    bool BusLoadAvailable() const { return busLoad_.Available(); }
    // Why the bridge is gone; empty while it is there.
    std::string Lost() const;
    const std::optional<master::NetworkDescription>& Network() const { return options_.network; }

    // ---- Actions (HTTP worker threads) ------------------------------------------------
    // {"value", "hex", "text", "type"}; ApiError 502 with the abort in words.
    Json ReadEntry(int node, std::uint16_t index, std::uint8_t sub, const std::string& type);
    void WriteEntry(int node, std::uint16_t index, std::uint8_t sub, const std::string& type,
                    const std::string& value);
    void Nmt(int node, const std::string& command);
    void StartSync(std::int64_t periodMs);
    void StopSync();
    int AddWatch(int node, std::uint16_t index, std::uint8_t sub, const std::string& type,
                 std::int64_t periodMs);
    bool RemoveWatch(int id);
    std::vector<std::uint8_t> ReadFileEntry(int node, std::uint16_t index, std::uint8_t sub);
    int StartFileDownload(int node, std::uint16_t index, std::uint8_t sub,
                          std::vector<std::uint8_t> bytes);
    int StartDcf(int node, const std::string& text);
    int StartAssignAll();
    int StartBoot();

    // ---- For the stream ---------------------------------------------------------------
    std::vector<WatchReading> WatchReadingsSince(std::uint64_t seq) const;
    std::uint64_t LastWatchSeq() const;
    std::vector<JobState> JobsSince(std::uint64_t version) const;
    std::uint64_t JobsVersion() const;

  private:
    struct Watch {
        int id = 0;
        std::uint8_t node = 0;
        std::uint16_t index = 0;
        std::uint8_t sub = 0;
        std::string type;
        std::chrono::milliseconds period{500};
        std::chrono::steady_clock::time_point due;
    };

    void ReadCapture();
    void FollowNodeStates();
    void Housekeeping();
    void ReadWatches();
    void ReadIdentities();
    // Waits up to `duration`; false once stopping.
    bool Pause(std::chrono::milliseconds duration);
    void SetLost(const std::string& why);
    // The entry's value type: `type` when given, else its EDS's, else `fallback`.
    master::ValueType TypeOf(int node, std::uint16_t index, std::uint8_t sub,
                             const std::string& type, master::ValueType fallback) const;
    int StartJob(const std::string& kind, std::function<Json(int id)> work);
    void SetJobProgress(int id, double progress);
    void PushWatchReading(Json json);

    interop::TavikCanInterface& can_;
    const interop::TavikCanBridgeAddress& bridge_;
    master::NetworkView& view_;
    BackendOptions options_;
    master::CaptureSource capture_;
    master::BusLoadSource busLoad_;
    master::SdoProgressSource progress_;
    bool captureAvailable_ = false;

    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string lost_;
    std::thread reader_;
    std::thread housekeeping_;
    std::thread watcher_;

    std::set<std::uint8_t> identitiesRead_;  // housekeeping thread only

    std::map<int, Watch> watches_;  // under mutex_
    int nextWatch_ = 1;
    std::deque<WatchReading> readings_;
    std::uint64_t readingSeq_ = 0;

    std::map<int, JobState> jobs_;  // under mutex_
    int nextJob_ = 1;
    std::uint64_t jobsVersion_ = 0;
    // Each job's thread, with the flag it sets at its end: StartJob joins the ended ones.
    struct JobThread {
        std::shared_ptr<std::atomic<bool>> ended;
        std::thread thread;
    };
    std::vector<JobThread> jobThreads_;
    bool lssOrBootRunning_ = false;

    std::mutex syncMutex_;  // one SYNC start or stop at a time
    std::unique_ptr<master::SyncProducer> sync_;
};

}  // namespace tavikcan::tool::web
