// The benchmark driver: the 24 entry points as no-ops and a canned PDO source.
//
// Nothing here takes a lock or allocates: the entry points must cost no more than a
// call, so that a benchmark of the client library measures the library.
#include <atomic>
#include <chrono>
#include <cstring>

#include "bench_driver_control.h"

namespace {

// Written by CAN_RegisterEvents and read by BenchDriver_FirePdoNotification, possibly on different
// threads; null means nothing is registered.
std::atomic<CAN_PdoNotification> pdoNotification{nullptr};
std::atomic<bool> pdoPending{false};

// Reads the same clock as NowNanoseconds in bench_support.cpp, so subtracting a PDO's stamp from
// that function's result gives the time since the fetch.
std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

extern "C" {

void TAVIKCAN_CDECL BenchDriver_SetPdoPending(int32_t pending) {
    // Relaxed order is enough because the flag publishes no other data: CAN_GetPDO builds its PDO
    // from constants and the clock.
    pdoPending.store(pending != 0, std::memory_order_relaxed);
}

int32_t TAVIKCAN_CDECL BenchDriver_FirePdoNotification(int32_t pdoNum) {
    // Loaded once into a local, so a registration changing between the null test and the call
    // cannot turn the call into one through null. The acquire pairs with the release in
    // CAN_RegisterEvents, making visible what the registering thread wrote beforehand.
    const CAN_PdoNotification notification = pdoNotification.load(std::memory_order_acquire);
    if (notification == nullptr) {
        return 0;
    }
    notification(pdoNum, 0);
    return 1;
}

int32_t TAVIKCAN_CDECL CAN_EnumerateBridges(CAN_BRIDGEADDR* /*bridges*/, int32_t /*capacity*/) {
    return 0;
}
int32_t TAVIKCAN_CDECL CAN_Connect(CAN_IPADDR /*address*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_Disconnect(void) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SetTCPTimeout(int32_t /*timeout*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_GetFirmwareVersion(uint8_t* major, uint8_t* minor) {
    *major = 1;
    *minor = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_GetBridgeConfiguration(uint8_t* nodeId, uint32_t* baudRate) {
    *nodeId = 1;
    *baudRate = 1000;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SetBridgeConfiguration(uint8_t /*nodeId*/, uint32_t /*baudRate*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_ResetBridge(void) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SetIPAddress(CAN_IPADDR /*ip*/, CAN_MACADDR /*mac*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_GetLastBridgeError(int32_t* code) {
    *code = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_GetBridgeResetCode(int32_t* code) {
    *code = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_TransmitPDO(CAN_PDO /*pdo*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_RequestPDO(CAN_PDO /*pdo*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_RegisterPDO(CAN_PDO /*pdo*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_UnregisterPDOs(void) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SetPDOBufferSize(int32_t /*size*/) {
    return CAN_RESULT_SUCCESS;
}

int32_t TAVIKCAN_CDECL CAN_GetPDO(CAN_PDO* pdo) {
    // Fetching does not clear the flag: every call delivers another PDO until
    // BenchDriver_SetPdoPending(0), so a caller that drains until CAN_RESULT_NO_PDO_PENDING keeps
    // looping while it is set.
    if (!pdoPending.load(std::memory_order_relaxed)) {
        return CAN_RESULT_NO_PDO_PENDING;
    }
    pdo->cobId = 0x181;
    pdo->rtr = 0;
    pdo->size = 8;
    // The stamp is taken as late as possible, after the other fields are filled. Its 8 bytes fill
    // the payload exactly as `size` announces, and memcpy copies them in host byte order without
    // requiring `data` to be aligned for a 64-bit integer.
    const std::int64_t now = SteadyNanoseconds();
    std::memcpy(pdo->data, &now, sizeof(now));
    return CAN_RESULT_SUCCESS;
}

int32_t TAVIKCAN_CDECL CAN_SDORead(uint8_t /*node*/, uint32_t /*index*/, uint8_t /*subIndex*/,
                                   uint8_t* /*buffer*/, int32_t /*bufferSize*/,
                                   CAN_SDORESULT* result) {
    // The caller's buffer is left as it was, and the reported size is 0 whatever `bufferSize`
    // says, so only the call path can be measured here, not data delivery.
    result->size = 0;
    result->resultCode = 1;
    result->abortCode = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SDOWrite(uint8_t /*node*/, uint32_t /*index*/, uint8_t /*subIndex*/,
                                    uint8_t* /*buffer*/, int32_t /*bufferSize*/,
                                    CAN_SDORESULT* result) {
    result->size = 0;
    result->resultCode = 1;
    result->abortCode = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_EnumerateNodes(uint8_t* nodeTable) {
    // Clears the whole table, so the caller must provide at least CAN_NODE_TABLE_SIZE bytes.
    std::memset(nodeTable, 0, CAN_NODE_TABLE_SIZE);
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_FindNode(uint8_t /*nodeId*/, uint8_t* result) {
    *result = 0;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_SetNodeState(uint8_t /*nodeId*/, uint8_t /*command*/) {
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_GetNodeState(uint8_t /*nodeId*/, uint8_t* state) {
    *state = 5;
    return CAN_RESULT_SUCCESS;
}
int32_t TAVIKCAN_CDECL CAN_RegisterEvents(CAN_PdoNotification pdoNotificationFn,
                                          CAN_EmcyNotification /*emcyNotification*/) {
    // Replaces any earlier callback, and a null pointer unregisters it. The emergency callback is
    // dropped, as nothing in this driver raises one.
    pdoNotification.store(pdoNotificationFn, std::memory_order_release);
    return CAN_RESULT_SUCCESS;
}

}  // extern "C"
