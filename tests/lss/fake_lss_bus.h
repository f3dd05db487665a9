// A scripted stand-in for a bus of LSS slaves, as a FrameLink: every request the master
// sends is answered at once by the slaves' model, in virtual time (a wait for silence
// returns at once). Answers a slave gives in several copies arrive late: after the
// master's wait for the request ended, as an answer from a slow or duplicated path
// would, so that only a drain before the next request keeps them out of its wait.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "tavikcan/master/frame_link.h"
#include "tavikcan/master/lss_identity.h"

namespace tavikcan::lss_test {

using namespace Tavik::Metrology::Can::TavikCan::Master;

struct FakeSlave {
    LssIdentity identity;
    std::uint8_t nodeId = 0xFF;  // active id; 0xFF unconfigured
    std::uint8_t pendingId = 0xFF;
    bool configuration = false;
    // What the model does besides CiA 305's slave.
    bool silent = false;          // answers nothing
    bool takesId = true;          // false: keeps 0xFF on the switch to waiting
    int copies = 1;               // each answer is received this many times (the rest late)
    std::uint8_t storeError = 0;  // 0 stores; 1 not supported; 2 media access error
    std::set<std::uint8_t> tableIndexes{0, 1, 2, 3, 4, 6, 7, 8};
    // Observed results.
    std::uint8_t storedId = 0xFF;
    std::optional<std::uint8_t> pendingTableIndex;
    std::optional<std::uint16_t> activatedDelay;

    // Model state.
    int fastscanField = -1;  // the field the slave's fastscan is at; -1: not scanning
    LssIdentity selective;   // what switch selective sent so far
    int selectiveMatched = 0;
    std::uint32_t range[6] = {};  // identify remote slave's six values
};

class FakeLssBus final : public FrameLink {
  public:
    std::vector<FakeSlave> slaves;
    std::vector<LinkFrame> sent;

    void Send(const LinkFrame& frame) override;
    std::optional<LinkFrame> Receive(Clock::time_point deadline) override;
    void Drain() override;

    // The fastscan requests sent so far (cs 0x51).
    std::size_t FastscanRequests() const;

  private:
    void Answer(FakeSlave& slave, std::vector<std::uint8_t> bytes);
    void Handle(FakeSlave& slave, const LinkFrame& frame);

    std::deque<LinkFrame> received_;
    std::deque<LinkFrame> late_;
};

}  // namespace tavikcan::lss_test
