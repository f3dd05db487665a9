// The node table, and reading and commanding the network state of single nodes.
// Node ids and commands reach the driver as the host gave them, narrowed to the
// driver's 8 bits; no id (0 included) is treated specially.
#include <algorithm>
#include <cstdint>

#include "core/cold_path.h"
#include "tavikcan/bridge/tavik_can_network_management.h"
#include "tavikcan/core/tavik_can_interface.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

using Common::Logging::Format;

constexpr std::uint8_t LowByte(std::int32_t value) noexcept {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

}  // namespace

ByteArray TavikCanInterface::EnumerateNodes() {
    Guard("EnumerateNodes");
    ByteArray table(CAN_NODE_TABLE_SIZE);
    std::uint8_t buffer[CAN_NODE_TABLE_SIZE] = {};
    const std::int32_t result = lpfenumeratenodes.load(std::memory_order_relaxed)(buffer);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("EnumerateNodes", result);
    }
    std::copy_n(buffer, CAN_NODE_TABLE_SIZE, table.data());
    if (log->IsTraceEnabled()) {
        // The trace covers node ids 0 to MaxNodes - 1; the last entry is returned to the
        // host but never counted or traced.
        constexpr std::size_t kTraced = TavikCanNetworkManagement::MaxNodes;
        const auto detected = std::count(buffer, buffer + kTraced, CAN_NODE_DETECTED);
        log->TraceFormat("EnumerateNodes detected {0} nodes.", static_cast<std::int32_t>(detected));
        for (std::size_t i = 0; i < kTraced; ++i) {
            if (buffer[i] == CAN_NODE_DETECTED) {
                log->TraceFormat("Detected node 0x{0}.", Format("{0:X}", i));
            }
        }
    }
    return table;
}

std::uint8_t TavikCanInterface::FindNode(std::uint8_t nodeId) {
    Guard("FindNode");
    std::uint8_t answer = 0;
    const std::int32_t result = lpffindnode.load(std::memory_order_relaxed)(nodeId, &answer);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("FindNode", result);
    }
    if (log->IsTraceEnabled()) {
        log->TraceFormat("FindNode - id: 0x{0}, result: {1}", Format("{0:X}", nodeId), answer);
    }
    return answer;
}

std::int32_t TavikCanInterface::GetNodeState(std::int32_t nodeId) {
    Guard("GetNodeState");
    std::uint8_t state = 0;
    const std::int32_t result =
        lpfgetnodestate.load(std::memory_order_relaxed)(LowByte(nodeId), &state);
    if (result != CAN_RESULT_SUCCESS) {
        RaiseDriverError("GetNodeState", result);
    }
    if (log->IsTraceEnabled()) {
        // The id as the host passed it, all 32 bits: a narrowed id stays recognisable.
        log->TraceFormat("GetNodeState - id: 0x{0}, result: {1}", Format("{0:X}", nodeId), state);
    }
    return state;
}

void TavikCanInterface::SetNodeState(std::int32_t nodeId, std::int32_t nmtCommand) {
    Guard("SetNodeState");
    const std::int32_t result =
        lpfsetnodestate.load(std::memory_order_relaxed)(LowByte(nodeId), LowByte(nmtCommand));
    if (result != CAN_RESULT_SUCCESS) [[unlikely]] {
        RaiseDriverError("SetNodeState", result);
    }
    if (log->IsTraceEnabled()) [[unlikely]] {
        detail::OutOfLine([&] {
            log->TraceFormat("SetNodeState - id: 0x{0}, command: {1}", Format("{0:X}", nodeId),
                             nmtCommand);
        });
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
