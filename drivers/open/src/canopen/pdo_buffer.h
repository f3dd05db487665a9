// The registered COB-IDs and the ring of received PDOs.
//
// When the ring is full the oldest entry gives way to the new one and the overrun
// indication is raised until the next PDO notification reports it. CAN_GetPDO takes
// the oldest entry. A notification announces every PDO that is ready (the ring's
// occupancy), so that a host that fetches what it is told, inside the notification,
// also catches up on PDOs whose earlier announcement it missed (the client library
// drops notifications that come while it is still storing its pointers).
//
// Threading: the reader thread offers frames, host threads and the notification thread
// take entries; one short lock, nothing called under it.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "can_frame.h"
#include "tavikcan/driver/can_records.h"

namespace tavikcan::open_driver::canopen {

class PdoBuffer {
  public:
    PdoBuffer();

    // A COB-ID in the form of results.h turned into the frame identity it stands for;
    // nullopt when it is not a valid COB-ID.
    struct FrameId {
        std::uint32_t id;
        bool extended;
    };
    static std::optional<FrameId> DecodeCobId(std::uint32_t cobId);
    static std::uint32_t EncodeCobId(std::uint32_t id, bool extended);

    void Register(const FrameId& id);
    void UnregisterAll();
    // Keeps the newest entries that fit; raises the overrun indication if any had to go.
    void SetCapacity(std::size_t capacity);
    // Drops every buffered entry (registrations stay).
    void Clear();

    // Reader thread: true when the frame was registered and buffered.
    bool Offer(const CanFrame& frame);
    bool Take(CAN_PDO& pdo);

    struct Announcement {
        std::int32_t count = 0;
        bool overrun = false;
    };
    Announcement TakeAnnouncement();

  private:
    std::mutex mutex_;
    std::bitset<2048> standard_;
    std::set<std::uint32_t> extended_;
    std::vector<CAN_PDO> ring_;
    std::size_t head_ = 0;  // oldest entry
    std::size_t count_ = 0;
    bool overrun_ = false;
};

}  // namespace tavikcan::open_driver::canopen
