#include "tavikcan/master/sdo_access.h"

#include <algorithm>
#include <string>

#include <mutex>

#include "sdo/read_buffer.h"
#include "tavikcan/master/sdo_progress.h"
#include "tavikcan/open_driver/results.h"
#include "text/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

std::mutex& RunnerMutex() {
    static std::mutex mutex;
    return mutex;
}

TransferRunner& Runner() {
    static TransferRunner runner;
    return runner;
}

// Runs one transfer through the runner set, or as it is. The runner is copied under the
// lock and called without it: a runner may take long (it is the whole transfer).
void Run(std::uint8_t node, const std::string& what, const std::function<void()>& transfer) {
    TransferRunner runner;
    {
        std::lock_guard lock(RunnerMutex());
        runner = Runner();
    }
    if (runner) {
        runner(node, what, transfer);
    } else {
        transfer();
    }
}

// "SDO read of node 5 0x1018:01", as an interruption names the transfer.
std::string TransferName(const char* kind, std::uint8_t node, std::uint16_t index,
                         std::uint8_t subindex) {
    return std::string(kind) + " node " + std::to_string(node) + " 0x" + Hex(index, 4) + ":" +
           Hex(subindex, 2);
}

// One read into a buffer of `size` bytes.
std::vector<std::uint8_t> ReadInto(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                                   std::uint8_t subindex, std::int32_t size) {
    auto sdo = std::make_shared<TavikCanSdo>();
    sdo->NodeId(node);
    sdo->Index(index);
    sdo->SubIndex(subindex);
    sdo->BufferSize(size);
    // Reads of 1024 bytes and more land in the caller's array itself.
    if (size >= 1024) {
        sdo->Data(ByteArray(static_cast<std::size_t>(size)));
    }
    Run(node, TransferName("SDO read of", node, index, subindex), [&] { can.SdoRead(sdo); });
    const ByteArray& data = sdo->Data();
    std::size_t received = 0;
    if (sdo->Result() && sdo->Result()->Size() > 0) {
        received =
            std::min(static_cast<std::size_t>(sdo->Result()->Size()), data ? data.size() : 0);
    }
    return data ? std::vector<std::uint8_t>(data.begin(), data.begin() + received)
                : std::vector<std::uint8_t>{};
}

bool IsOverrun(const TavikCanInteropSdoException& error) {
    return error.Result() && error.Result()->ResultCode() == TAVIKCAN_RESULT_BUFFER_OVERRUN;
}

}  // namespace

void SetTransferRunner(TransferRunner runner) {
    std::lock_guard lock(RunnerMutex());
    Runner() = std::move(runner);
}

std::vector<std::uint8_t> ReadObject(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                                     std::uint8_t subindex, std::int32_t limit,
                                     const SdoProgressSource* sizes) {
    std::int32_t buffer = FirstReadBuffer(limit);
    for (;;) {
        try {
            return ReadInto(can, node, index, subindex, buffer);
        } catch (const TavikCanInteropSdoException& error) {
            if (!IsOverrun(error)) {
                throw;
            }
            const auto last = sizes != nullptr ? sizes->Last(node) : std::nullopt;
            const auto next = NextReadBuffer(buffer, limit, last ? last->total : 0);
            if (!next) {
                throw;
            }
            buffer = *next;
        }
    }
}

void WriteObject(TavikCanInterface& can, std::uint8_t node, std::uint16_t index,
                 std::uint8_t subindex, std::span<const std::uint8_t> bytes) {
    auto sdo = std::make_shared<TavikCanSdo>();
    sdo->NodeId(node);
    sdo->Index(index);
    sdo->SubIndex(subindex);
    sdo->BufferSize(static_cast<std::int32_t>(bytes.size()));
    sdo->Data(ByteArray::CopyOf(bytes));
    Run(node, TransferName("SDO write to", node, index, subindex), [&] { can.SdoWrite(sdo); });
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
