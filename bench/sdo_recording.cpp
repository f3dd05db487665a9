/*
 * Cuts one transfer's frames out of the bus traffic by counting marker answers. The observer
 * appends matching frames to a shared list and wakes the calling thread, which waits until the
 * list holds enough answers. The list's length after the first marker gives the cut at the front,
 * and the last two frames are dropped as the closing marker. The mutex guards the list, since
 * observer and caller run on different threads.
 */
#include "sdo_recording.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavikcan_bench {

namespace sim = tavikcan::sim;

bool IsMarkerAnswer(const RecordedFrame& frame, std::uint32_t answerId) {
    // The top three bits must be 2 and bit 1 set: 0x43 passes, 0x41 fails on bit 1. Bytes 1 to 3
    // hold the index, low byte first, then the subindex.
    return frame.id == answerId && (frame.data[0] >> 5) == 2 && (frame.data[0] & 0x02) != 0 &&
           frame.data[1] == 0x00 && frame.data[2] == 0x10 && frame.data[3] == 0x00;
}

std::vector<RecordedFrame> RecordBetweenMarkers(sim::Simulator& simulator, std::uint32_t requestId,
                                                std::uint32_t answerId,
                                                const std::function<void()>& marker,
                                                const std::function<void()>& transfer,
                                                bool transferIsExpeditedRead,
                                                std::chrono::milliseconds timeout) {
    struct Recording {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<RecordedFrame> frames;
    };
    // Shared with the observer: the simulator may still be running it for a frame after
    // RemoveFrameObserver has returned. It runs on the simulator's bus thread and only
    // copies the frame.
    const auto shared = std::make_shared<Recording>();
    Recording& recording = *shared;
    const std::uint64_t observer =
        simulator.AddFrameObserver([shared, requestId, answerId](const sim::CanFrame& f) {
            if (f.id != requestId && f.id != answerId) {
                return;
            }
            RecordedFrame frame;
            frame.id = f.id;
            frame.dlc = f.dlc;
            for (unsigned i = 0; i < 8 && i < f.dlc; ++i) {
                frame.data[i] = f.data[i];
            }
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->frames.push_back(frame);
            }
            shared->changed.notify_all();
        });
    // Waits until the bus has carried `markers` marker answers; returns the frames
    // recorded up to then, or none after the time-out.
    auto awaitMarkers = [&](int markers) {
        std::unique_lock<std::mutex> guard(recording.lock);
        // The predicate recounts the whole list under the lock, so an answer recorded before the
        // wait began still counts.
        const bool seen = recording.changed.wait_for(guard, timeout, [&] {
            return std::count_if(recording.frames.begin(), recording.frames.end(),
                                 [answerId](const RecordedFrame& frame) {
                                     return IsMarkerAnswer(frame, answerId);
                                 }) >= markers;
        });
        // The list is copied while the lock is held; a time-out gives size 0, which the check
        // below turns into the failure.
        return seen ? recording.frames : std::vector<RecordedFrame>{};
    };
    std::optional<std::string> failure;
    std::vector<RecordedFrame> frames;
    try {
        marker();
        const std::size_t start = awaitMarkers(1).size();
        transfer();
        marker();
        // An expedited read's own answer matches too, hence three instead of two.
        frames = awaitMarkers(transferIsExpeditedRead ? 3 : 2);
        if (start == 0 || frames.size() < start + 2) {
            failure = "the recorded transfer did not end on the bus";
        } else {
            // With start 2 and 8 frames recorded, this leaves 6 and the resize leaves the
            // transfer's 4.
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(start));
            frames.resize(frames.size() - 2);  // the marker after
        }
    } catch (...) {
        simulator.RemoveFrameObserver(observer);
        throw;
    }
    simulator.RemoveFrameObserver(observer);
    if (failure) {
        throw std::runtime_error(*failure);
    }
    return frames;
}

}  // namespace tavikcan_bench
