#include "tavikcan/master/sync_producer.h"

#include <string>

#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// 240 is the largest a node's counter overflow value (0x1019) may be.
constexpr unsigned kLargestCounter = 240;

}  // namespace

SyncProducer::SyncProducer(TavikCanInterface& can, SyncOptions options)
    : can_(can), options_(options) {}

SyncProducer::~SyncProducer() {
    Stop();
}

void SyncProducer::Start() {
    if (options_.period <= std::chrono::nanoseconds::zero()) {
        throw MasterError(Failure::kBadValue, "the SYNC period must be more than zero");
    }
    if (options_.counterMax &&
        (*options_.counterMax < 2 || *options_.counterMax > kLargestCounter)) {
        throw MasterError(Failure::kBadValue,
                          "the SYNC counter's largest value must be 2..240, not " +
                              std::to_string(*options_.counterMax));
    }
    if (options_.cobId > 0x7FF) {
        throw MasterError(Failure::kBadValue, "the SYNC COB-ID must be an 11-bit identifier");
    }
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || done_) {
        throw MasterError(Failure::kBadValue, "the SYNC producer was started already");
    }
    schedule_.emplace(SyncSchedule::Clock::now(), options_.period);
    thread_ = std::thread([this] { Send(); });
}

void SyncProducer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SyncProducer::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
}

bool SyncProducer::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

SyncSummary SyncProducer::Summary() const {
    std::lock_guard lock(mutex_);
    return schedule_ ? schedule_->Summary() : SyncSummary{};
}

std::exception_ptr SyncProducer::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void SyncProducer::Send() {
    auto sync = std::make_shared<TavikCanPdo>();
    sync->CobId(options_.cobId);
    sync->Size(options_.counterMax ? 1 : 0);
    sync->Data(ByteArray(options_.counterMax ? 1 : 0));
    std::uint8_t counter = 0;
    std::unique_lock lock(mutex_);
    try {
        while (!options_.count || schedule_->Summary().sent < *options_.count) {
            const auto due = schedule_->Next(SyncSchedule::Clock::now());
            if (changed_.wait_until(lock, due, [this] { return stop_; })) {
                break;
            }
            const auto sent = SyncSchedule::Clock::now();
            if (options_.counterMax) {
                counter = static_cast<std::uint8_t>(counter % *options_.counterMax + 1);
                ByteArray data(1);
                data[0] = counter;
                sync->Data(std::move(data));
            }
            // The driver call is made without the lock: Summary and Stop stay free meanwhile.
            lock.unlock();
            try {
                can_.TransmitPdo(sync);
            } catch (...) {
                lock.lock();
                throw;
            }
            lock.lock();
            schedule_->Sent(sent);
        }
    } catch (...) {
        // The bridge went away, say: what was sent until then is still told.
        failure_ = std::current_exception();
    }
    done_ = true;
    lock.unlock();
    changed_.notify_all();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
