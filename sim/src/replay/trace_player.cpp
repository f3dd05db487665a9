#include "replay/trace_player.h"

#include <algorithm>

#include "core/thread_name.h"

namespace tavikcan::sim {

namespace {

// How often a wait looks at Stop.
constexpr std::chrono::milliseconds kLook{20};

std::string Frames(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

TracePlayer::TracePlayer(std::shared_ptr<Bus> bus, std::shared_ptr<Logger> logger,
                         std::vector<ReplayFrame> frames, ReplayOptions options)
    : bus_(std::move(bus)),
      logger_(std::move(logger)),
      frames_(std::move(frames)),
      options_(options) {
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        frames_[i].time = std::max(frames_[i].time, frames_[i - 1].time);
    }
}

TracePlayer::~TracePlayer() {
    Stop();
}

void TracePlayer::Start() {
    {
        std::lock_guard lock(mutex_);
        status_.running = !frames_.empty();
    }
    if (!frames_.empty()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void TracePlayer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    status_.running = false;
}

ReplayStatus TracePlayer::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool TracePlayer::WaitForPasses(std::uint64_t passes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return status_.passes_done >= passes || !status_.running; });
    return status_.passes_done >= passes;
}

bool TracePlayer::SleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, deadline, [this] { return stop_; });
}

bool TracePlayer::WaitForRoom() {
    while (tickets_.size() - oldest_ >= kInFlight) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return false;
            }
        }
        if (bus_->WaitForItemsDone(tickets_[oldest_], kLook)) {
            ++oldest_;
        }
    }
    if (oldest_ > kInFlight) {
        tickets_.erase(tickets_.begin(), tickets_.begin() + static_cast<std::ptrdiff_t>(oldest_));
        oldest_ = 0;
    }
    return true;
}

void TracePlayer::Run() {
    SetCurrentThreadName("sim-replay");
    const std::chrono::microseconds first = frames_.front().time;
    const std::chrono::microseconds length = frames_.back().time - first;
    auto start = Clock::now();
    bool stopped = false;
    for (std::uint64_t pass = 1; !stopped; ++pass) {
        for (const ReplayFrame& played : frames_) {
            if (!SleepUntil(start + (played.time - first)) || !WaitForRoom()) {
                stopped = true;
                break;
            }
            BusItem item;
            if (played.error_frame) {
                item.error_report = true;
                item.error_class = played.frame.id;
            } else {
                item.frame = played.frame;
                item.source = FrameSource{FrameSource::Kind::kReplay, 0};
            }
            bus_->Submit(item);
            tickets_.push_back(bus_->ItemsSubmitted());
            std::lock_guard lock(mutex_);
            ++status_.frames_played;
        }
        // The pass ends when its last frame has gone over the bus.
        while (!stopped && !bus_->WaitForItemsDone(tickets_.back(), kLook)) {
            std::lock_guard lock(mutex_);
            stopped = stop_;
        }
        if (stopped) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            ++status_.passes_done;
            status_.running = options_.loop;
        }
        changed_.notify_all();
        logger_->Log("replay: pass " + std::to_string(pass) + " ended (" + Frames(frames_.size()) +
                     ")" + (options_.loop ? "; starting over" : "; the replay is over"));
        if (!options_.loop) {
            break;
        }
        // The next pass starts right after the last frame, on the same grid.
        start += length;
    }
    changed_.notify_all();
}

}  // namespace tavikcan::sim
