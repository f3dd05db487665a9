// Storage of the PDOs the library makes from driver records: steady traffic allocates
// nothing, whichever thread lets a PDO go, and a burst larger than the pool still
// gets whole, independent PDOs.
//
// This program counts every call of the global operator new, so it is a program of
// its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "tavikcan/tavikcan.h"

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t /*bytes*/) noexcept {
    std::free(p);
}

namespace Tavik::Metrology::Can::TavikCan::Interop {
struct TavikCanInterfaceTestAccess {
    static std::shared_ptr<TavikCanPdo> Convert(const CAN_PDO& record) {
        return TavikCanInterface::ConvertPdoRecord(record);
    }
};
}  // namespace Tavik::Metrology::Can::TavikCan::Interop

namespace {

using Tavik::Metrology::Can::TavikCan::Interop::TavikCanInterfaceTestAccess;
using Tavik::Metrology::Can::TavikCan::Interop::TavikCanPdo;

CAN_PDO Record(std::uint32_t index) {
    CAN_PDO record{};
    record.cobId = 0x180 + (index % 0x80);
    record.size = static_cast<std::int32_t>(index % 9);
    for (std::int32_t i = 0; i < record.size; ++i) {
        record.data[i] = static_cast<std::uint8_t>(index + static_cast<std::uint32_t>(i));
    }
    return record;
}

void ExpectMadeFrom(const TavikCanPdo& pdo, std::uint32_t index) {
    const CAN_PDO record = Record(index);
    ASSERT_EQ(pdo.CobId(), record.cobId);
    ASSERT_EQ(pdo.Size(), record.size);
    ASSERT_TRUE(pdo.Data());
    ASSERT_EQ(pdo.Data().size(), static_cast<std::size_t>(record.size));
    for (std::int32_t i = 0; i < record.size; ++i) {
        ASSERT_EQ(pdo.Data()[static_cast<std::size_t>(i)], record.data[i]) << "byte " << i;
    }
}

TEST(PdoStorage, SteadyTrafficAllocatesNothing) {
    for (std::uint32_t i = 0; i < 64; ++i) {
        TavikCanInterfaceTestAccess::Convert(Record(i));
    }
    const std::uint64_t before = allocations.load();
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        const auto pdo = TavikCanInterfaceTestAccess::Convert(Record(i));
        ExpectMadeFrom(*pdo, i);
    }
    EXPECT_EQ(allocations.load() - before, 0u);
}

TEST(PdoStorage, PdosLetGoOnAnotherThreadAllocateNothing) {
    // Made here, as on the driver's thread; let go there, as on "Pdo Receive".
    constexpr std::size_t kBatch = 500;
    constexpr int kRounds = 40;
    std::vector<std::shared_ptr<TavikCanPdo>> batch;
    batch.reserve(kBatch);
    std::atomic<int> handedOver{0};
    std::atomic<int> released{0};
    std::thread releaser([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (handedOver.load(std::memory_order_acquire) < round) {
                std::this_thread::yield();
            }
            batch.clear();
            released.store(round, std::memory_order_release);
        }
    });
    std::uint64_t counted = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const std::uint64_t before = allocations.load();
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            batch.push_back(TavikCanInterfaceTestAccess::Convert(Record(i)));
        }
        handedOver.store(round, std::memory_order_release);
        while (released.load(std::memory_order_acquire) < round) {
            std::this_thread::yield();
        }
        if (round > 1) {  // the first round may touch the pool's blocks for the first time
            counted += allocations.load() - before;
        }
    }
    releaser.join();
    EXPECT_EQ(counted, 0u);
}

TEST(PdoStorage, MorePdosAliveThanThePoolHoldsStayWholeAndIndependent) {
    constexpr std::uint32_t kAlive = 6000;
    std::vector<std::shared_ptr<TavikCanPdo>> alive;
    for (std::uint32_t i = 0; i < kAlive; ++i) {
        alive.push_back(TavikCanInterfaceTestAccess::Convert(Record(i)));
    }
    for (std::uint32_t i = 0; i < kAlive; ++i) {
        ExpectMadeFrom(*alive[i], i);
    }
    // Data is a handle the host may keep beyond the PDO, and write through.
    auto kept = alive[8]->Data();
    alive.clear();
    ASSERT_EQ(kept.size(), 8u);
    kept[0] = 0xEE;
    const auto next = TavikCanInterfaceTestAccess::Convert(Record(8));
    ExpectMadeFrom(*next, 8);
    EXPECT_EQ(kept[0], 0xEE);
    EXPECT_EQ(kept[1], 9);
}

}  // namespace
