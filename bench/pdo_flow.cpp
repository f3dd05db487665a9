/*
 * Measures how PDOs travel from a producer thread to a subscriber, either through the library or
 * through a plain blocking queue. Both routes share Produce, which fires and throttles, and
 * DeliveryCounter, which counts arrivals and stores latencies. The counter's `delivered` value
 * ties the threads together: the producer reads it to respect the window, and the calling thread
 * waits on it before Finish collects the result. Driver state and the subscription are set before
 * the producer starts and undone after it is joined.
 */
#include "pdo_flow.h"

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "bench_driver_control.h"
#include "bench_support.h"
#include "tavikcan/core/array.h"
#include "tavikcan/events/tavik_can_pdo.h"

namespace tavikcan_bench {

namespace {

using Tavik::Metrology::Can::TavikCan::Interop::ByteArray;
using Tavik::Metrology::Can::TavikCan::Interop::TavikCanPdo;
using PdoPtr = std::shared_ptr<TavikCanPdo>;

// Counts deliveries and records latencies. The subscriber runs on one consumer
// thread only; the producer and the waiting thread read `delivered`.
struct DeliveryCounter {
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> nullEntries{0};
    std::vector<std::int64_t>* latencies = nullptr;

    void operator()(const PdoPtr& pdo) {
        // The clock is read first, so the bookkeeping below does not count towards the latency.
        const std::int64_t now = NowNanoseconds();
        // Relaxed is enough because this thread is the only writer of `delivered`; the value also
        // serves as the slot for this sample.
        const std::uint64_t index = delivered.load(std::memory_order_relaxed);
        if (pdo && pdo->Data().size() >= sizeof(std::int64_t)) {
            if (latencies != nullptr && index < latencies->size()) {
                std::int64_t fetched = 0;
                // The first eight payload bytes are read as the fetch time in nanoseconds; memcpy
                // avoids any alignment demand on the payload. A null PDO or a shorter payload goes
                // to `nullEntries` instead.
                std::memcpy(&fetched, pdo->Data().data(), sizeof(fetched));
                (*latencies)[index] = now - fetched;
            }
        } else {
            nullEntries.fetch_add(1, std::memory_order_relaxed);
        }
        // Published last, with release, so a thread that reads this count with acquire also sees
        // the latency and `nullEntries` written before it. Null entries count as well, otherwise
        // the waiting threads would never reach their target.
        delivered.store(index + 1, std::memory_order_release);
    }
};

// Fires `count` PDOs in notifications of `batch`, never more than `window` ahead of
// the deliveries; `fire(n)` announces n PDOs.
// With a checkpoint, the producer stops there until every fired PDO is delivered and
// then calls `atCheckpoint`. With a period, notification k is fired no earlier than
// k periods after the first; a late one is fired at once (no catching up in bursts
// beyond what the window allows).
template <class Fire>
void Produce(std::int32_t batch, std::uint64_t count, std::uint64_t window,
             const DeliveryCounter& counter, Fire fire, std::uint64_t checkpoint = 0,
             const std::function<void()>* atCheckpoint = nullptr, std::int64_t periodNs = 0) {
    std::uint64_t fired = 0;
    std::int64_t due = NowNanoseconds();
    while (fired < count) {
        if (periodNs > 0) {
            // Spin rather than sleep: a sleep's wake-up is coarser than the period.
            while (NowNanoseconds() < due) {
            }
            // Steps from the previous due time, not from now, so small delays do not add up: with
            // a 2000 ns period the due times are start, start + 2000, start + 4000.
            due += periodNs;
        }
        // Reached only when `checkpoint` is below `count`, since the loop ends at `count`.
        if (atCheckpoint != nullptr && fired == checkpoint) {
            while (counter.delivered.load(std::memory_order_acquire) < fired) {
                std::this_thread::yield();
            }
            (*atCheckpoint)();
        }
        // `batch` must not exceed `window`, or this wait never ends. With a window of 4096 and a
        // batch of 16, it holds the producer while more than 4080 PDOs are outstanding.
        while (fired - counter.delivered.load(std::memory_order_acquire) + batch > window) {
            // One PDO in flight: spin, so the producer sees the delivery at once and
            // its own wake-up is not part of the next sample.
            if (window > 1) {
                std::this_thread::yield();
            }
        }
        std::uint64_t limit = count - fired;
        // Cuts the notification short so that `fired` lands exactly on the checkpoint, which the
        // equality test above needs. With batch 16 and checkpoint 100, six full notifications
        // reach 96 and the next one carries 4.
        if (atCheckpoint != nullptr && fired < checkpoint) {
            limit = std::min(limit, checkpoint - fired);
        }
        const auto n = static_cast<std::int32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(batch), limit));
        fire(n);
        fired += static_cast<std::uint64_t>(n);
    }
}

// Has no timeout: it returns only once `count` deliveries, null ones included, have been counted.
void AwaitDeliveries(const DeliveryCounter& counter, std::uint64_t count) {
    while (counter.delivered.load(std::memory_order_acquire) < count) {
        std::this_thread::yield();
    }
}

// Call after AwaitDeliveries, when the subscriber no longer writes to the vector that is moved out
// here.
FlowResult Finish(DeliveryCounter& counter, std::int64_t started,
                  std::vector<std::int64_t> latencies) {
    FlowResult result;
    result.seconds = static_cast<double>(NowNanoseconds() - started) / 1e9;
    result.delivered = counter.delivered.load(std::memory_order_acquire);
    result.nullEntries = counter.nullEntries.load(std::memory_order_relaxed);
    result.latencies = std::move(latencies);
    return result;
}

}  // namespace

FlowResult RunLibraryFlow(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                          bool keepLatencies) {
    return RunLibraryFlowWithCheckpoint(batch, count, window, keepLatencies, 0, {});
}

FlowResult RunLibraryFlowPaced(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                               std::int64_t periodNs, bool keepLatencies) {
    return RunLibraryFlowWithCheckpoint(batch, count, window, keepLatencies, 0, {}, periodNs);
}

FlowResult RunLibraryFlowWithCheckpoint(std::int32_t batch, std::uint64_t count,
                                        std::uint64_t window, bool keepLatencies,
                                        std::uint64_t checkpoint,
                                        const std::function<void()>& atCheckpoint,
                                        std::int64_t periodNs) {
    auto& iface = BenchInterface();
    // Sized up front so the subscriber never allocates while being timed; when latencies are not
    // wanted, the size of 0 makes it skip the write.
    std::vector<std::int64_t> latencies(keepLatencies ? count : 0);
    auto counter = std::make_shared<DeliveryCounter>();
    counter->latencies = &latencies;
    // The lambda shares ownership of the counter, but the counter points at this function's local
    // vector, so the subscription is cleared before returning.
    iface.RegisterEvents([counter](PdoPtr pdo) { (*counter)(pdo); }, nullptr);
    BenchDriver_SetPdoPending(1);

    const std::int64_t started = NowNanoseconds();
    std::thread producer([&] {
        Produce(
            batch, count, window, *counter,
            [](std::int32_t n) { BenchDriver_FirePdoNotification(n); }, checkpoint,
            atCheckpoint ? &atCheckpoint : nullptr, periodNs);
    });
    AwaitDeliveries(*counter, count);
    producer.join();
    FlowResult result = Finish(*counter, started, std::move(latencies));

    iface.RegisterEvents(nullptr, nullptr);
    BenchDriver_SetPdoPending(0);
    return result;
}

FlowResult RunQueueBaseline(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                            bool keepLatencies) {
    return RunQueueBaselinePaced(batch, count, window, 0, keepLatencies);
}

FlowResult RunQueueBaselinePaced(std::int32_t batch, std::uint64_t count, std::uint64_t window,
                                 std::int64_t periodNs, bool keepLatencies) {
    std::vector<std::int64_t> latencies(keepLatencies ? count : 0);
    DeliveryCounter counter;
    // Plain references to locals suffice here, because both threads are joined before the function
    // returns.
    counter.latencies = &latencies;
    // The same kind of subscriber the library calls: a std::function taking the PDO.
    const std::function<void(PdoPtr)> subscriber = [&counter](PdoPtr pdo) { counter(pdo); };
    moodycamel::BlockingConcurrentQueue<PdoPtr> queue;
    BenchDriver_SetPdoPending(1);
    CAN_GetPDOFn getPdo = &CAN_GetPDO;

    const std::int64_t started = NowNanoseconds();
    std::thread consumer([&] {
        PdoPtr items[256];
        std::uint64_t received = 0;
        while (received < count) {
            // Blocks until at least one item is there and takes up to 256 at once. The loop can
            // finish because every announced PDO puts one entry in the queue.
            const std::size_t n = queue.wait_dequeue_bulk(items, std::size(items));
            for (std::size_t i = 0; i < n; ++i) {
                // Moving hands over the reference, so a PDO is released after its call instead of
                // lingering in `items` until overwritten.
                subscriber(std::move(items[i]));
            }
            received += n;
        }
    });
    std::thread producer([&] {
        const auto fire = [&](std::int32_t n) {
            for (std::int32_t i = 0; i < n; ++i) {
                CAN_PDO record{};
                PdoPtr pdo;
                if (getPdo(&record) == CAN_RESULT_SUCCESS) {
                    // Keeps the span and the cast to uint8_t within 0 to 8 whatever size the
                    // driver reports: -1 becomes 0 and 12 becomes 8.
                    const std::int32_t size = std::clamp(record.size, 0, 8);
                    pdo = std::make_shared<TavikCanPdo>();
                    pdo->CobId(record.cobId);
                    pdo->Size(static_cast<std::uint8_t>(size));
                    pdo->Data(ByteArray::CopyOf(std::span<const std::uint8_t>(
                        record.data, static_cast<std::size_t>(size))));
                }
                // A failed fetch is queued as a null pointer, which keeps the consumer's count in
                // step with the producer's.
                queue.enqueue(std::move(pdo));
            }
        };
        Produce(batch, count, window, counter, fire, 0, nullptr, periodNs);
    });
    AwaitDeliveries(counter, count);
    producer.join();
    consumer.join();
    FlowResult result = Finish(counter, started, std::move(latencies));
    BenchDriver_SetPdoPending(0);
    return result;
}

// Takes the vector by value because nth_element reorders it. `q` must lie within 0 to 1.
std::int64_t Percentile(std::vector<std::int64_t> latencies, double q) {
    if (latencies.empty()) {
        return 0;
    }
    // Truncation picks the lower neighbour without interpolating: for four samples and q = 0.5,
    // 1.5 becomes index 1, the second smallest.
    const auto index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(index),
                     latencies.end());
    return latencies[index];
}

}  // namespace tavikcan_bench
