#include "tavikcan/master/frame_port.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Tavik::Metrology::Can::TavikCan::Master {

using Interop::TavikCanInterface;
using Interop::TavikCanPdo;

namespace {
constexpr std::uint32_t kLargestStandardId = 0x7FF;
}  // namespace

// Shared by the port and the callback the library holds, which may outlive the port.
struct FramePort::Queue {
    std::vector<std::uint32_t> ids;  // fixed after construction: read without the lock
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<LinkFrame> frames;
    bool closed = false;

    bool Takes(std::uint32_t id) const {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

FramePort::FramePort(TavikCanInterface& can, std::vector<std::uint32_t> receiveIds)
    : can_(can), queue_(std::make_shared<Queue>()) {
    for (const std::uint32_t id : receiveIds) {
        if (id > kLargestStandardId) {
            throw std::invalid_argument("a frame port receives 11-bit identifiers (up to 0x7FF)");
        }
    }
    queue_->ids = std::move(receiveIds);
    for (const std::uint32_t id : queue_->ids) {
        auto pdo = std::make_shared<TavikCanPdo>();
        pdo->CobId(id);
        can_.RegisterPdo(pdo);
    }
}

FramePort::~FramePort() {
    const std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->frames.clear();
}

TavikCanInterface::PdoReceivedCallback FramePort::Subscriber(
    TavikCanInterface::PdoReceivedCallback forward) {
    return [queue = queue_, forward = std::move(forward)](std::shared_ptr<TavikCanPdo> pdo) {
        if (pdo && queue->Takes(pdo->CobId())) {
            LinkFrame frame;
            frame.id = pdo->CobId();
            frame.size = std::min<std::uint8_t>(pdo->Size(), 8);
            const auto& data = pdo->Data();
            std::copy_n(data.data(), std::min<std::size_t>(frame.size, data.size()),
                        frame.data.begin());
            {
                const std::lock_guard lock(queue->mutex);
                if (queue->closed) {
                    return;
                }
                // Nobody may be reading (a boot done, its watch not started): the
                // oldest frames go, so that an idle port holds a bounded amount.
                if (queue->frames.size() == FramePort::kCapacity) {
                    queue->frames.pop_front();
                }
                queue->frames.push_back(frame);
            }
            queue->arrived.notify_all();
            return;
        }
        if (forward) {
            forward(std::move(pdo));
        }
    };
}

void FramePort::Install(TavikCanInterface::PdoReceivedCallback forward,
                        TavikCanInterface::EmergencyReceivedCallback emergency) {
    can_.RegisterEvents(Subscriber(std::move(forward)), std::move(emergency));
    can_.RegisterApiEvents(true);
}

void FramePort::Send(const LinkFrame& frame) {
    if (frame.id > kLargestStandardId || frame.size > frame.data.size()) {
        throw std::invalid_argument(
            "a frame port sends 11-bit identifiers (up to 0x7FF) with 0..8 bytes");
    }
    auto pdo = std::make_shared<TavikCanPdo>();
    pdo->CobId(frame.id);
    pdo->Size(frame.size);
    pdo->Data(
        Interop::ByteArray::CopyOf(std::span<const std::uint8_t>(frame.data.data(), frame.size)));
    can_.TransmitPdo(pdo);
}

std::optional<LinkFrame> FramePort::Receive(Clock::time_point deadline) {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->arrived.wait_until(lock, deadline, [this] { return !queue_->frames.empty(); })) {
        return std::nullopt;
    }
    LinkFrame frame = queue_->frames.front();
    queue_->frames.pop_front();
    return frame;
}

void FramePort::Drain() {
    const std::lock_guard lock(queue_->mutex);
    queue_->frames.clear();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
