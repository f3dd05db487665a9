/*
 * Keeps a bounded ring of capture records that the driver's threads fill and a host drains. Start
 * installs a ring, OnReceived, OnSent and OnBusError turn events into records and append them
 * through Push, and Read copies the oldest ones out, sleeping on readable_ while there are none.
 * They meet under mutex_. The state goes from idle to running and, when the connection ends, to
 * ended, where buffered records stay readable until Stop or the next Start drops them.
 */
#include "capture/capture_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavikcan::open_driver::capture {

namespace {

TAVIKCAN_CAPTURE_RECORD RecordOf(const CanFrame& frame, std::int64_t time, bool bridgeTime,
                                 bool sent) {
    TAVIKCAN_CAPTURE_RECORD record{};
    record.timeMicros = time;
    record.id = frame.id;
    record.kind = frame.remote ? TAVIKCAN_CAPTURE_REMOTE : TAVIKCAN_CAPTURE_DATA;
    record.flags = static_cast<std::uint8_t>((sent ? TAVIKCAN_CAPTURE_SENT : 0u) |
                                             (frame.extended ? TAVIKCAN_CAPTURE_EXTENDED : 0u) |
                                             (bridgeTime ? TAVIKCAN_CAPTURE_BRIDGE_TIME : 0u));
    // The cap also bounds the copy below to the 8 data bytes of a frame. A remote frame keeps its
    // length, but its data stay zero from the initialisation above.
    record.dlc = frame.dlc > 8 ? std::uint8_t{8} : frame.dlc;
    if (!frame.remote) {
        std::memcpy(record.data, frame.data.data(), record.dlc);
    }
    return record;
}

}  // namespace

std::int64_t CaptureBuffer::NowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int32_t CaptureBuffer::Start(std::uint32_t bridge,
                                  std::vector<TAVIKCAN_CAPTURE_RECORD>&& ring) {
    std::vector<TAVIKCAN_CAPTURE_RECORD> old;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (state_ == State::kRunning) {
            return TAVIKCAN_RESULT_FAILED;
        }
        old.swap(ring_);
        ring_.swap(ring);
        state_ = State::kRunning;
        bridge_ = bridge;
        head_ = size_ = 0;
        lost_ = 0;
        lostSinceKept_ = 0;
        // A reader that slept through a Stop and this Start sees the number changed and leaves the
        // new capture's records alone.
        ++generation_;
        active_.store(true, std::memory_order_relaxed);
    }
    return TAVIKCAN_RESULT_SUCCESS;  // `old` is freed here, outside the lock
}

std::int32_t CaptureBuffer::Stop(std::uint32_t bridge) {
    std::vector<TAVIKCAN_CAPTURE_RECORD> old;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // An ended capture can be stopped too, which frees its ring; only an idle buffer is
        // refused.
        if (state_ == State::kIdle) {
            return TAVIKCAN_RESULT_FAILED;
        }
        if (bridge != bridge_) {
            return TAVIKCAN_RESULT_NOT_CONNECTED;
        }
        active_.store(false, std::memory_order_relaxed);
        state_ = State::kIdle;
        old.swap(ring_);
        head_ = size_ = 0;
        ++generation_;
        WakeReaders(lock);
    }
    return TAVIKCAN_RESULT_SUCCESS;
}

void CaptureBuffer::End(std::int32_t reason) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first reason stays: when a broken link has ended the capture with CONNECTION_LOST, the
    // later call from CloseLink changes nothing.
    if (state_ != State::kRunning) {
        return;
    }
    active_.store(false, std::memory_order_relaxed);
    state_ = State::kEnded;
    endReason_ = reason;
    WakeReaders(lock);
}

// Releases the caller's lock, so it has to be the last step that touches guarded members. waiting_
// is read before the unlock, and a reader raises it under the same lock before it sleeps, so no
// reader is missed and the notify is left out when nobody waits.
void CaptureBuffer::WakeReaders(std::unique_lock<std::mutex>& lock) {
    const bool anyone = waiting_ > 0;
    lock.unlock();
    if (anyone) {
        readable_.notify_all();
    }
}

void CaptureBuffer::Push(const TAVIKCAN_CAPTURE_RECORD& record) {
    if (size_ == ring_.size()) {
        ++lost_;
        // Saturates instead of wrapping, so that a very long gap is not reported as a short one.
        if (lostSinceKept_ < std::numeric_limits<std::uint32_t>::max()) {
            ++lostSinceKept_;
        }
        return;
    }
    // With a ring of 4, head_ 3 and size_ 2, the free slot is (3 + 2) % 4 = 1. A ring of size 0
    // does not get here, because size_ equals its size from the start.
    TAVIKCAN_CAPTURE_RECORD& slot = ring_[(head_ + size_) % ring_.size()];
    slot = record;
    slot.lostBefore = lostSinceKept_;
    lostSinceKept_ = 0;
    ++size_;
}

void CaptureBuffer::OnReceived(const CanFrame* frames, std::size_t count, std::int64_t hostMicros) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Active() is only a relaxed hint taken without the lock; the capture may have stopped since,
    // so the state decides here.
    if (state_ != State::kRunning) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const bool bridgeTime = frames[i].timeMicros != CanFrame::kNoTime;
        Push(
            RecordOf(frames[i], bridgeTime ? frames[i].timeMicros : hostMicros, bridgeTime, false));
    }
    WakeReaders(lock);
}

void CaptureBuffer::OnSent(const CanFrame* frames, std::size_t count, std::int64_t hostMicros) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Push(RecordOf(frames[i], hostMicros, false, true));
    }
    WakeReaders(lock);
}

void CaptureBuffer::OnBusError(std::uint32_t errorClass, std::int64_t timeMicros,
                               std::int64_t hostMicros) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) {
        return;
    }
    TAVIKCAN_CAPTURE_RECORD record{};
    const bool bridgeTime = timeMicros != CanFrame::kNoTime;
    record.timeMicros = bridgeTime ? timeMicros : hostMicros;
    record.id = errorClass;
    record.kind = TAVIKCAN_CAPTURE_BUS_ERROR;
    record.flags = bridgeTime ? TAVIKCAN_CAPTURE_BRIDGE_TIME : 0u;
    Push(record);
    WakeReaders(lock);
}

std::int32_t CaptureBuffer::Read(std::uint32_t bridge, TAVIKCAN_CAPTURE_RECORD* records,
                                 std::size_t capacity, std::uint32_t& count, std::uint64_t& lost,
                                 std::chrono::milliseconds timeout) {
    count = 0;
    lost = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::kIdle) {
        return TAVIKCAN_RESULT_FAILED;
    }
    if (bridge != bridge_) {
        return TAVIKCAN_RESULT_NOT_CONNECTED;
    }
    // A Stop, or a Stop and a new Start, while this read waits ends it: the records of
    // another capture are not this reader's.
    const std::uint64_t generation = generation_;
    // A time-out of zero only polls. An ended capture does not wait either, since no further
    // record can come.
    if (size_ == 0 && state_ == State::kRunning && timeout.count() > 0) {
        ++waiting_;
        readable_.wait_until(lock, deadline, [&] {
            return size_ > 0 || state_ != State::kRunning || generation_ != generation;
        });
        --waiting_;
    }
    if (generation_ != generation || state_ == State::kIdle) {
        return TAVIKCAN_RESULT_FAILED;
    }
    // A total since Start that reading does not reset. It is given even when no record is
    // returned.
    lost = lost_;
    // The end reason comes out only once the ring is drained, so the reader gets the last records
    // first.
    if (size_ == 0) {
        return state_ == State::kEnded ? endReason_ : TAVIKCAN_RESULT_SUCCESS;
    }
    const std::size_t take = std::min(capacity, size_);
    // At most two runs: up to the ring's end, then from its start.
    const std::size_t first = std::min(take, ring_.size() - head_);
    std::memcpy(records, ring_.data() + head_, first * sizeof(TAVIKCAN_CAPTURE_RECORD));
    std::memcpy(records + first, ring_.data(), (take - first) * sizeof(TAVIKCAN_CAPTURE_RECORD));
    // With a ring of 4, head_ 3 and 2 records to take, the first copy takes 1 from slot 3, the
    // second 1 from slot 0, and head_ becomes 1.
    head_ = (head_ + take) % ring_.size();
    size_ -= take;
    count = static_cast<std::uint32_t>(take);
    return TAVIKCAN_RESULT_SUCCESS;
}

}  // namespace tavikcan::open_driver::capture
