/*
 * Filters received frames by registered COB-ID and queues the matches in a ring until they are
 * taken. DecodeCobId turns a COB-ID into the key that Register stores; Offer tests frames against
 * those keys and appends at the new end, while Take removes at the old end. TakeAnnouncement
 * reports the fill level and leaves the entries in place.
 */
#include "canopen/pdo_buffer.h"

#include <algorithm>

#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver::canopen {

PdoBuffer::PdoBuffer() : ring_(TAVIKCAN_DEFAULT_PDO_BUFFER_SIZE) {}

std::optional<PdoBuffer::FrameId> PdoBuffer::DecodeCobId(std::uint32_t cobId) {
    if ((cobId & 0xC0000000u) != 0) {
        return std::nullopt;
    }
    if ((cobId & TAVIKCAN_COBID_EXTENDED) != 0) {
        return FrameId{cobId & 0x1FFFFFFFu, true};
    }
    if (cobId > 0x7FFu) {
        // Too large for 11 bits, so 0x800 without the flag still means a 29-bit identifier; Offer
        // hands it out with the flag set.
        return FrameId{cobId, true};
    }
    return FrameId{cobId, false};
}

std::uint32_t PdoBuffer::EncodeCobId(std::uint32_t id, bool extended) {
    return extended ? (id | TAVIKCAN_COBID_EXTENDED) : id;
}

void PdoBuffer::Register(const FrameId& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id.extended) {
        extended_.insert(id.id);
    } else {
        // bitset::set throws from 2048 up; DecodeCobId yields at most 0x7FF for a standard
        // identifier.
        standard_.set(id.id);
    }
}

void PdoBuffer::UnregisterAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    standard_.reset();
    extended_.clear();
}

void PdoBuffer::SetCapacity(std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CAN_PDO> resized(capacity);
    const std::size_t keep = std::min(count_, capacity);
    const std::size_t skip = count_ - keep;
    for (std::size_t i = 0; i < keep; ++i) {
        // Unrolls the ring so that the oldest kept entry lands in slot 0. With 4 entries in 4
        // slots, head_ 1 and a new capacity of 2, skip is 2 and slots 3 and 0 are copied.
        resized[i] = ring_[(head_ + skip + i) % ring_.size()];
    }
    if (skip > 0) {
        overrun_ = true;
    }
    ring_ = std::move(resized);
    head_ = 0;
    count_ = keep;
}

void PdoBuffer::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = 0;
    count_ = 0;
    overrun_ = false;
}

bool PdoBuffer::Offer(const CanFrame& frame) {
    if (frame.remote) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const bool registered = frame.extended
                                ? extended_.count(frame.id) != 0
                                : (frame.id < standard_.size() && standard_.test(frame.id));
    if (!registered) {
        return false;
    }
    CAN_PDO pdo{};
    pdo.cobId = EncodeCobId(frame.id, frame.extended);
    pdo.size = frame.dlc;
    std::copy(frame.data.begin(), frame.data.end(), pdo.data);
    if (count_ == ring_.size()) {
        // Full: the oldest entry gives way.
        ring_[head_] = pdo;
        // The overwritten slot now holds the newest entry, so the one after it becomes the oldest.
        head_ = (head_ + 1) % ring_.size();
        overrun_ = true;
    } else {
        ring_[(head_ + count_) % ring_.size()] = pdo;
        ++count_;
    }
    return true;
}

bool PdoBuffer::Take(CAN_PDO& pdo) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) {
        return false;
    }
    pdo = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return true;
}

PdoBuffer::Announcement PdoBuffer::TakeAnnouncement() {
    std::lock_guard<std::mutex> lock(mutex_);
    Announcement a;
    a.count = static_cast<std::int32_t>(count_);
    a.overrun = overrun_;
    // Cleared under the same lock as the read, so a later overrun goes into the next announcement.
    overrun_ = false;
    return a;
}

}  // namespace tavikcan::open_driver::canopen
