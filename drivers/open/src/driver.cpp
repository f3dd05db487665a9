/*
 * Carries the host's calls to one bridge connection at a time and hands what the bridge sends to
 * those who wait for it. A typical call checks its arguments, gets a shared reference to the link
 * from UsableLink and sends a command or a frame. In the other direction the link calls OnFrames
 * and its siblings, which feed the capture, the node monitor, the SDO mailboxes, the PDO buffer
 * and the notifier. connectMutex_ serialises the calls that replace or close the connection;
 * linkMutex_, taken inside it, guards the link pointer and its address.
 */
#include "driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "canopen/sdo_client.h"
#include "discovery.h"
#include "net/mac_lookup.h"
#include "platform/worker_thread.h"
#include "settings.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the instance. At the end of the process on Windows the other threads are gone
// already and may have died holding the driver's locks: the instance is then left
// alone rather than torn down.
struct InstanceHolder {
    Driver* driver = new Driver();
    ~InstanceHolder() {
        if (!platform::ProcessIsExiting()) {
            delete driver;
        }
    }
};

// The first byte becomes the highest: bytes 1, 2, 3, 4 give 0x01020304. The key of directory_,
// linkAddress_ and the capture's bridge all use this form, so they can be compared directly.
std::uint32_t ToAddress(const CAN_IPADDR& ip) {
    return static_cast<std::uint32_t>(ip.bytes[0]) << 24 |
           static_cast<std::uint32_t>(ip.bytes[1]) << 16 |
           static_cast<std::uint32_t>(ip.bytes[2]) << 8 | ip.bytes[3];
}

// Id 0 addresses all nodes at once and is no node itself; only SetNodeState accepts it. The check
// also keeps the index into the per-node arrays at 127 or below.
bool IsValidNode(std::uint8_t node) {
    return node >= 1 && node <= 127;
}

bool IsNmtCommand(std::uint8_t command) {
    return command == TAVIKCAN_NMT_START || command == TAVIKCAN_NMT_STOP ||
           command == TAVIKCAN_NMT_ENTER_PRE_OPERATIONAL || command == TAVIKCAN_NMT_RESET_NODE ||
           command == TAVIKCAN_NMT_RESET_COMMUNICATION;
}

bool IsBaudIndex(std::uint32_t baud) {
    return baud <= TAVIKCAN_BAUD_AUTO && baud != 5;
}

// Gives nullopt for text that is no decimal number and for a number outside min to max, both
// inclusive. With 0 and 255 the token 256 is turned down here, where a caller's cast to 8 bits
// would make it 0.
std::optional<std::int64_t> Number(const std::string& token, std::int64_t min, std::int64_t max) {
    auto value = protocol::ParseSignedDecimal(token);
    if (!value || *value < min || *value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Driver& Driver::Instance() {
    // A local static is built on first use, by one thread only even when several arrive together.
    static InstanceHolder holder;
    return *holder.driver;
}

Driver::Driver() : tcpTimeoutMs_(TAVIKCAN_DEFAULT_TCP_TIMEOUT_MS), notifier_(pdos_) {}

Driver::~Driver() {
    // Unloading: no thread of this library may outlive it.
    {
        std::lock_guard<std::mutex> lock(connectMutex_);
        CloseLink();
    }
    // Comes after the link is closed: the reader thread feeds the notifier through OnFrames, so it
    // has to be gone before the notifier stops.
    notifier_.Stop();
}

// ---- Connection --------------------------------------------------------------------

std::shared_ptr<BridgeLink> Driver::UsableLink(std::int32_t& result) {
    // The caller gets its own reference, so the link object stays alive when another thread runs
    // CloseLink meanwhile. The link can still go down right after this check.
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (!link_) {
        result = TAVIKCAN_RESULT_NOT_CONNECTED;
        return nullptr;
    }
    // A broken link stays in link_ until the next CloseLink, so that callers learn how it went
    // down and not merely that there is none.
    if (!link_->IsUp()) {
        result = link_->DownResult();
        return nullptr;
    }
    result = TAVIKCAN_RESULT_SUCCESS;
    return link_;
}

// Callers hold connectMutex_. The link is taken out under linkMutex_ but closed after that lock is
// released, so other calls get NOT_CONNECTED at once instead of waiting for the close to finish. A
// repeated call finds no link to close.
void Driver::CloseLink() {
    std::shared_ptr<BridgeLink> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        old.swap(link_);
        linkAddress_ = 0;
    }
    if (old) {
        old->Close();
    }
    // The reader thread is gone: nothing more is captured from that connection, and a
    // host waiting for its frames learns that it ended.
    capture_.End(TAVIKCAN_RESULT_NOT_CONNECTED);
    // Transfers and probes still waiting on the old link look at it again and give up.
    for (auto& mailbox : mailboxes_) {
        mailbox.Wake();
    }
    monitor_.WakeAll();
}

// Returns the number of entries filled, or FAILED. A capacity of 0 returns 0 at once, without
// listening.
std::int32_t Driver::EnumerateBridges(CAN_BRIDGEADDR* bridges, std::int32_t capacity) {
    if (capacity < 0 || (capacity > 0 && bridges == nullptr)) {
        return TAVIKCAN_RESULT_FAILED;
    }
    if (capacity == 0) {
        return 0;
    }
    auto heard = ListenForBeacons(ReadDiscoverySettings());
    if (!heard) {
        return TAVIKCAN_RESULT_FAILED;
    }
    {
        // Every bridge heard is remembered, including those that do not fit into the host's array,
        // because Connect and GetBridgeBeacon look up the port and bus here.
        std::lock_guard<std::mutex> lock(directoryMutex_);
        for (const auto& beacon : *heard) {
            directory_[beacon.address] = beacon;
        }
    }
    std::int32_t count = 0;
    for (const auto& beacon : *heard) {
        if (count >= capacity) {
            break;
        }
        CAN_BRIDGEADDR& entry = bridges[count];
        entry = CAN_BRIDGEADDR{};
        entry.ip.bytes[0] = static_cast<std::uint8_t>(beacon.address >> 24);
        entry.ip.bytes[1] = static_cast<std::uint8_t>(beacon.address >> 16);
        entry.ip.bytes[2] = static_cast<std::uint8_t>(beacon.address >> 8);
        entry.ip.bytes[3] = static_cast<std::uint8_t>(beacon.address);
        // A beacon without a MAC is completed by a lookup of its address; if that finds nothing
        // either, the MAC stays zero. directoryMutex_ is free again by now, so a slow lookup does
        // not hold up Connect.
        auto mac = beacon.mac ? beacon.mac : net::LookUpMacAddress(beacon.address);
        if (mac) {
            std::memcpy(entry.mac.bytes, mac->data(), 6);
        }
        ++count;
    }
    return count;
}

// Answers from the beacons that earlier EnumerateBridges calls heard, without listening again.
// FAILED means that none from this address is known.
std::int32_t Driver::GetBridgeBeacon(const CAN_IPADDR& ip, TAVIKCAN_BRIDGE_BEACON* beacon) {
    if (beacon == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    *beacon = TAVIKCAN_BRIDGE_BEACON{};
    std::lock_guard<std::mutex> lock(directoryMutex_);
    auto known = directory_.find(ToAddress(ip));
    if (known == directory_.end()) {
        return TAVIKCAN_RESULT_FAILED;
    }
    // The parser bounds both texts; the copies are cut all the same, and stop at a NUL
    // the name may carry.
    beacon->port = known->second.port;
    const std::string& bus = known->second.bus;
    // At most one byte less than the field is copied, so a zero from the initialisation above is
    // left to end the text.
    std::memcpy(beacon->bus, bus.data(), std::min(bus.size(), sizeof(beacon->bus) - 1));
    const std::string& name = known->second.name;
    std::memcpy(beacon->name, name.data(), std::min(name.size(), sizeof(beacon->name) - 1));
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetSdoProgress(const CAN_IPADDR& bridge, std::uint8_t node,
                                    TAVIKCAN_SDO_PROGRESS* progress) {
    if (progress == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    *progress = TAVIKCAN_SDO_PROGRESS{};
    if (!IsValidNode(node)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    {
        // The figures are kept per node id, across connections: they are told only for
        // the bridge connected now, so that a host never takes another bus's node for its.
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (!link_ || linkAddress_ != ToAddress(bridge)) {
            return TAVIKCAN_RESULT_NOT_CONNECTED;
        }
    }
    // The lock is released by now; the figures are atomics and need none.
    const canopen::SdoProgress::Snapshot now = progress_[node].Read();
    progress->done = now.done;
    progress->total = now.total;
    progress->transfer = now.transfer;
    progress->active = now.active ? 1 : 0;
    progress->upload = now.upload ? 1 : 0;
    return TAVIKCAN_RESULT_SUCCESS;
}

// Asks the transfer to end and returns without waiting for it. FAILED means that no read or write
// to this node was open; a probe by FindNode does not count as one.
std::int32_t Driver::CancelSdo(const CAN_IPADDR& bridge, std::uint8_t node) {
    if (!IsValidNode(node)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::shared_ptr<BridgeLink> link;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (!link_ || linkAddress_ != ToAddress(bridge)) {
            return TAVIKCAN_RESULT_NOT_CONNECTED;
        }
        link = link_;
    }
    // The transfer sends the abort itself, from its own thread, once its wait ends: the
    // abort then names its object and follows whatever it sent before.
    return mailboxes_[node].Cancel(*link) ? TAVIKCAN_RESULT_SUCCESS : TAVIKCAN_RESULT_FAILED;
}

std::int32_t Driver::StartCapture(const CAN_IPADDR& bridge, std::uint32_t capacity) {
    if (capacity > TAVIKCAN_MAX_CAPTURE_CAPACITY) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Allocated before any lock is taken: up to 32 MiB.
    std::vector<TAVIKCAN_CAPTURE_RECORD> ring;
    try {
        ring.resize(capacity == 0 ? TAVIKCAN_DEFAULT_CAPTURE_CAPACITY : capacity);
    } catch (const std::bad_alloc&) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;
    }
    std::shared_ptr<BridgeLink> link;
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    {
        // Under the link lock: a CloseLink that takes this link away ends the capture
        // after this, never before it.
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (!link_ || linkAddress_ != ToAddress(bridge) || !link_->IsUp()) {
            return TAVIKCAN_RESULT_NOT_CONNECTED;
        }
        link = link_;
        result = capture_.Start(ToAddress(bridge), std::move(ring));
    }
    // A link that broke just before the capture started reported it to nobody: its
    // OnLinkDown came first. Down is set before OnLinkDown runs, so one of the two ends
    // the capture.
    if (result == TAVIKCAN_RESULT_SUCCESS && !link->IsUp()) {
        capture_.End(link->DownResult());
    }
    return result;
}

std::int32_t Driver::ReadCapture(const CAN_IPADDR& bridge, TAVIKCAN_CAPTURE_RECORD* records,
                                 std::uint32_t capacity, std::uint32_t* count, std::uint64_t* lost,
                                 std::int32_t timeoutMs) {
    // A capacity of 0 is refused, since Read would then succeed with no records however many are
    // buffered.
    if (records == nullptr || count == nullptr || lost == nullptr || capacity == 0 ||
        timeoutMs < 0) {
        if (count != nullptr) {
            *count = 0;
        }
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // No link is needed: Read compares the bridge itself, and records left in the ring can still
    // be fetched after the connection has ended.
    return capture_.Read(ToAddress(bridge), records, capacity, *count, *lost,
                         std::chrono::milliseconds(timeoutMs));
}

std::int32_t Driver::StopCapture(const CAN_IPADDR& bridge) {
    return capture_.Stop(ToAddress(bridge));
}

std::int32_t Driver::Connect(const CAN_IPADDR& ip) {
    const std::uint32_t address = ToAddress(ip);
    if (address == 0 || address == 0xFFFFFFFFu) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Three sources follow in rising order of weight: the defaults, the latest beacon from this
    // address, and the overrides. A bridge that was not heard is thus still tried, on the default
    // port and bus.
    BridgeEndpoint endpoint{address, TAVIKCAN_DEFAULT_BRIDGE_PORT, TAVIKCAN_DEFAULT_BRIDGE_BUS};
    {
        std::lock_guard<std::mutex> lock(directoryMutex_);
        auto known = directory_.find(address);
        if (known != directory_.end()) {
            endpoint.port = known->second.port;
            endpoint.bus = known->second.bus;
        }
    }
    if (auto port = BridgePortOverride()) {
        endpoint.port = *port;
    }
    if (auto bus = BridgeBusOverride()) {
        endpoint.bus = *bus;
    }
    std::lock_guard<std::mutex> lock(connectMutex_);
    // One bridge at a time: a new connection replaces the old one.
    CloseLink();
    // What was learned about the nodes belongs to the old bus, where the same id may have been a
    // different device. A node marked as unable to do block transfer there gets a fresh try.
    monitor_.Reset();
    for (auto& mailbox : mailboxes_) {
        mailbox.blockUnsupported.store(false);
    }
    // Comes before the link opens, because frames, and with them emergencies for the notifier, can
    // arrive as soon as the link is up.
    if (!notifier_.EnsureStarted()) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;
    }
    std::shared_ptr<BridgeLink> opened;
    std::int32_t result = BridgeLink::Open(endpoint, TcpTimeout(), *this, opened);
    // The old link is gone already, so a failed Open leaves the driver unconnected rather than
    // back on the former bridge. The pointer and the address change under one lock, because other
    // calls check the address before they use the link.
    if (result == TAVIKCAN_RESULT_SUCCESS) {
        std::lock_guard<std::mutex> linkLock(linkMutex_);
        link_ = std::move(opened);
        linkAddress_ = address;
    }
    return result;
}

std::int32_t Driver::Disconnect() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    CloseLink();
    // Comes after the link is closed, so that no late frame fills the buffer again. Connect leaves
    // pdos_ alone, so registrations made before it are kept.
    pdos_.UnregisterAll();
    pdos_.Clear();
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::SetTcpTimeout(std::int32_t timeoutMs) {
    if (timeoutMs <= 0) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Stored without a lock, so this call does not wait for a Connect that is blocking.
    tcpTimeoutMs_.store(timeoutMs);
    return TAVIKCAN_RESULT_SUCCESS;
}

// ---- Bridge maintenance (extensions) -------------------------------------------------

std::int32_t Driver::Extension(const std::string& command, const char* keyword,
                               std::size_t arguments, protocol::Tokens& reply) {
    // `arguments` is the number of tokens after the keyword. With the keyword firmware and 2, the
    // reply must have 3 tokens, so the caller can read reply[1] and reply[2] without checking the
    // size again.
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    // A bridge without the extensions is not sent the command at all.
    if (!link->HasExtensions()) {
        return TAVIKCAN_RESULT_NOT_SUPPORTED;
    }
    result = link->Command(command, TcpTimeout(), reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    if (!reply.empty() && reply[0] == "error") {
        // The error with the word unknown counts as a missing feature. Any other error, also one
        // without a second token, counts as a refusal.
        return reply.size() >= 2 && reply[1] == "unknown" ? TAVIKCAN_RESULT_NOT_SUPPORTED
                                                          : TAVIKCAN_RESULT_REFUSED_BY_BRIDGE;
    }
    // The size is compared first, so an empty reply does not reach reply[0].
    if (reply.size() != arguments + 1 || reply[0] != keyword) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetFirmwareVersion(std::uint8_t* major, std::uint8_t* minor) {
    if (major == nullptr || minor == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    protocol::Tokens reply;
    std::int32_t result = Extension("< getfirmware >", "firmware", 2, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    auto high = Number(reply[1], 0, 255);
    auto low = Number(reply[2], 0, 255);
    // Both numbers are checked before either output is written, so a malformed reply leaves the
    // caller's variables as they were.
    if (!high || !low) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    *major = static_cast<std::uint8_t>(*high);
    *minor = static_cast<std::uint8_t>(*low);
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetBusLoad(const CAN_IPADDR& bridge, TAVIKCAN_BUS_LOAD* load) {
    if (load == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    *load = TAVIKCAN_BUS_LOAD{};
    {
        // Only the bridge connected now is asked: a host never takes one bus's load for
        // another's.
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (!link_ || linkAddress_ != ToAddress(bridge)) {
            return TAVIKCAN_RESULT_NOT_CONNECTED;
        }
    }
    protocol::Tokens reply;
    std::int32_t result = Extension("< getbusload >", "busload", 3, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    // Extension has checked the keyword and the count of 4 tokens; the parser judges the values.
    // Until it accepts them, *load stays zero.
    const std::optional<protocol::BusLoad> parsed = protocol::ParseBusLoadReply(reply);
    if (!parsed) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    load->bitRate = parsed->bitRate;
    load->lastSecondPpm = parsed->lastSecondPpm;
    load->sinceStartPpm = parsed->sinceStartPpm;
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetBridgeConfiguration(std::uint8_t* nodeId, std::uint32_t* baudRate) {
    if (nodeId == nullptr || baudRate == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    protocol::Tokens reply;
    std::int32_t result = Extension("< getconfig >", "config", 2, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    auto node = Number(reply[1], 0, 255);
    auto baud = Number(reply[2], 0, 0xFFFFFFFFll);
    if (!node || !baud) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    *nodeId = static_cast<std::uint8_t>(*node);
    *baudRate = static_cast<std::uint32_t>(*baud);
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::SetBridgeConfiguration(std::uint8_t nodeId, std::uint32_t baudRate) {
    if (!IsBaudIndex(baudRate)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Held across the command and the close. Otherwise a Connect in between could install a new
    // link, and CloseLink would tear that one down.
    std::lock_guard<std::mutex> lock(connectMutex_);
    protocol::Tokens reply;
    std::int32_t result =
        Extension("< setconfig " + std::to_string(nodeId) + " " + std::to_string(baudRate) + " >",
                  "ok", 0, reply);
    if (result == TAVIKCAN_RESULT_SUCCESS) {
        // The bridge restarts and drops every client; so do we, cleanly.
        CloseLink();
    }
    return result;
}

std::int32_t Driver::ResetBridge() {
    std::lock_guard<std::mutex> lock(connectMutex_);
    protocol::Tokens reply;
    std::int32_t result = Extension("< reset >", "ok", 0, reply);
    // Only an accepted reset closes the connection here; after a refusal the link is kept.
    if (result == TAVIKCAN_RESULT_SUCCESS) {
        CloseLink();
    }
    return result;
}

std::int32_t Driver::SetIpAddress(const CAN_IPADDR& ip, const CAN_MACADDR& mac) {
    // The longest command has 43 characters: 8 before the address, 15 for it, a space, 17 for the
    // MAC and 2 at the end. It fits without being cut.
    char text[96];
    std::snprintf(text, sizeof(text), "< setip %u.%u.%u.%u %02X-%02X-%02X-%02X-%02X-%02X >",
                  ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3], mac.bytes[0], mac.bytes[1],
                  mac.bytes[2], mac.bytes[3], mac.bytes[4], mac.bytes[5]);
    protocol::Tokens reply;
    // Success leaves the connection open, unlike SetBridgeConfiguration and ResetBridge.
    return Extension(text, "ok", 0, reply);
}

std::int32_t Driver::GetLastBridgeError(std::int32_t* code) {
    if (code == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    protocol::Tokens reply;
    std::int32_t result = Extension("< getlasterror >", "lasterror", 1, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    // Negative codes are passed on as well. Only text that is no number, or a number beyond 32
    // signed bits, counts as a malformed reply.
    auto value = Number(reply[1], INT32_MIN, INT32_MAX);
    if (!value) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    *code = static_cast<std::int32_t>(*value);
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetBridgeResetCode(std::int32_t* code) {
    if (code == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    protocol::Tokens reply;
    std::int32_t result = Extension("< getresetcode >", "resetcode", 1, reply);
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    auto value = Number(reply[1], INT32_MIN, INT32_MAX);
    if (!value) {
        return TAVIKCAN_RESULT_PROTOCOL_ERROR;
    }
    *code = static_cast<std::int32_t>(*value);
    return TAVIKCAN_RESULT_SUCCESS;
}

// ---- PDOs --------------------------------------------------------------------------

std::int32_t Driver::TransmitPdo(const CAN_PDO& pdo) {
    auto id = canopen::PdoBuffer::DecodeCobId(pdo.cobId);
    // The size is checked before it becomes a copy length, since a frame holds 8 data bytes. A
    // size of 0 is allowed and sends a frame without data.
    if (!id || pdo.size < 0 || pdo.size > 8) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    CanFrame frame;
    frame.id = id->id;
    frame.extended = id->extended;
    frame.dlc = static_cast<std::uint8_t>(pdo.size);
    std::memcpy(frame.data.data(), pdo.data, static_cast<std::size_t>(pdo.size));
    return link->SendFrame(frame, TcpTimeout());
}

std::int32_t Driver::RequestPdo(const CAN_PDO& pdo) {
    auto id = canopen::PdoBuffer::DecodeCobId(pdo.cobId);
    if (!id || pdo.size < 0 || pdo.size > 8) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    CanFrame frame;
    frame.id = id->id;
    frame.extended = id->extended;
    // A remote frame carries no data, so pdo.data is not read and the size only sets the length
    // field. An answer comes in later through OnFrames like any other frame.
    frame.remote = true;
    frame.dlc = static_cast<std::uint8_t>(pdo.size);
    return link->SendRemote(frame, TcpTimeout());
}

std::int32_t Driver::RegisterPdo(const CAN_PDO& pdo) {
    auto id = canopen::PdoBuffer::DecodeCobId(pdo.cobId);
    if (!id) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Needs no connection, so a host can register first and connect afterwards.
    pdos_.Register(*id);
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::UnregisterPdos() {
    pdos_.UnregisterAll();
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::SetPdoBufferSize(std::int32_t size) {
    if (size < 1 || size > TAVIKCAN_MAX_PDO_BUFFER_SIZE) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    pdos_.SetCapacity(static_cast<std::size_t>(size));
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::GetPdo(CAN_PDO* pdo) {
    if (pdo == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    // Does not ask for a link: PDOs buffered before the connection broke can still be taken.
    return pdos_.Take(*pdo) ? TAVIKCAN_RESULT_SUCCESS : TAVIKCAN_RESULT_NO_PDO_PENDING;
}

// ---- SDO ---------------------------------------------------------------------------

std::int32_t Driver::SdoTransfer(bool upload, std::uint8_t node, std::uint32_t index,
                                 std::uint8_t subIndex, std::uint8_t* buffer,
                                 std::int32_t bufferSize, CAN_SDORESULT* result) {
    if (result == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    *result = CAN_SDORESULT{};
    // The index arrives with 32 bits and must fit into 16 before the cast below. A null buffer
    // passes only together with a size of 0.
    if (!IsValidNode(node) || index > 0xFFFF || bufferSize < 0 ||
        (buffer == nullptr && bufferSize > 0)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t linkResult = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(linkResult);
    if (!link) {
        return linkResult;
    }
    canopen::SdoMailbox& mailbox = mailboxes_[node];
    // A second transfer to the same node waits here until the first is done, while transfers to
    // other nodes go on. The reference in `link` keeps the object alive during that wait.
    std::lock_guard<std::mutex> serial(mailbox.transferLock);
    // Opened before the first request goes out, because Post drops frames while the mailbox is
    // closed.
    mailbox.Open(canopen::SdoMailbox::Use::kTransfer);
    canopen::SdoProgress& progress = progress_[node];
    const auto size = static_cast<std::uint32_t>(bufferSize);
    progress.Begin(upload, upload ? 0 : size);
    canopen::SdoRequest request{
        *link,    mailbox,      node,         static_cast<std::uint16_t>(index),
        subIndex, SdoTimeout(), TcpTimeout(), SdoBlockMinimum(),
        progress};
    std::int32_t outcome = upload ? canopen::SdoUpload(request, buffer, size, *result)
                                  : canopen::SdoDownload(request, buffer, size, *result);
    // An outcome of SUCCESS only says that the transfer came to a conclusion; whether the object
    // was moved stands in resultCode. Both must be good before result->size replaces the progress
    // count. Otherwise the last count stays visible.
    progress.End(
        outcome == TAVIKCAN_RESULT_SUCCESS && result->resultCode == TAVIKCAN_RESULT_SUCCESS,
        static_cast<std::uint32_t>(result->size));
    // From here on CancelSdo finds no open transfer for this node and returns FAILED.
    mailbox.Close();
    return outcome;
}

std::int32_t Driver::SdoRead(std::uint8_t node, std::uint32_t index, std::uint8_t subIndex,
                             std::uint8_t* buffer, std::int32_t bufferSize, CAN_SDORESULT* result) {
    return SdoTransfer(true, node, index, subIndex, buffer, bufferSize, result);
}

std::int32_t Driver::SdoWrite(std::uint8_t node, std::uint32_t index, std::uint8_t subIndex,
                              const std::uint8_t* buffer, std::int32_t bufferSize,
                              CAN_SDORESULT* result) {
    // The download only reads the buffer.
    return SdoTransfer(false, node, index, subIndex, const_cast<std::uint8_t*>(buffer), bufferSize,
                       result);
}

// ---- Nodes -------------------------------------------------------------------------

std::int32_t Driver::EnumerateNodes(std::uint8_t* table) {
    if (table == nullptr) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    // The monitor is not given the link: the table rests on what it has gathered from frames
    // already received, and no node is asked.
    monitor_.FillTable(table);
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::FindNode(std::uint8_t node, std::uint8_t* answer) {
    if (answer == nullptr || !IsValidNode(node)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    canopen::SdoMailbox& mailbox = mailboxes_[node];
    // Shares the lock with the SDO transfers, because the probe uses the same SDO channel and its
    // response could otherwise be taken for the answer to a transfer.
    std::lock_guard<std::mutex> serial(mailbox.transferLock);
    // Read before the probe is sent, so that an answer arriving before WaitFor begins still
    // counts.
    const std::uint64_t before = monitor_.Report(node).activity;
    // Whatever the node answers counts: the SDO response (any running node), or a
    // guarding reply (a stopped node still gives one).
    mailbox.Open(canopen::SdoMailbox::Use::kProbe);
    CanFrame probe;
    // For node 5 the request goes out on 0x605 and the response comes back on 0x585. The index in
    // the data below is little-endian: 0x00, 0x10 stands for 0x1000.
    probe.id = 0x600u + node;
    probe.dlc = 8;
    probe.data = {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0};  // upload 0x1000:00, device type
    result = link->SendFrame(probe, TcpTimeout());
    // Node guarding asks with a remote frame, which is sent only through a bridge with the
    // extensions. The others are left with the SDO probe alone.
    if (result == TAVIKCAN_RESULT_SUCCESS && link->HasExtensions()) {
        CanFrame guard;
        guard.id = 0x700u + node;
        guard.remote = true;
        guard.dlc = 1;
        result = link->SendRemote(guard, TcpTimeout());
    }
    bool found = false;
    if (result == TAVIKCAN_RESULT_SUCCESS) {
        found = monitor_.WaitFor(node, before, false, Clock::now() + SdoTimeout(), *link);
        // Silence on a broken link says nothing about the node, so the link's result is returned
        // instead of NOT_FOUND, and *answer is not written.
        if (!found && !link->IsUp()) {
            result = link->DownResult();
        }
    }
    mailbox.Close();
    if (result != TAVIKCAN_RESULT_SUCCESS) {
        return result;
    }
    *answer = found ? TAVIKCAN_FIND_NODE_FOUND : TAVIKCAN_FIND_NODE_NOT_FOUND;
    return TAVIKCAN_RESULT_SUCCESS;
}

std::int32_t Driver::SetNodeState(std::uint8_t node, std::uint8_t command) {
    // Node 0 is allowed here: in an NMT command it addresses all nodes at once.
    if (node > 127 || !IsNmtCommand(command)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    CanFrame frame;
    frame.id = 0x000;
    frame.dlc = 2;
    frame.data[0] = command;
    frame.data[1] = node;
    result = link->SendFrame(frame, TcpTimeout());
    // Nodes do not confirm an NMT command, so SUCCESS means that the frame was sent, not that the
    // state has changed. The monitor is told only after a successful send.
    if (result == TAVIKCAN_RESULT_SUCCESS) {
        monitor_.OnNmtCommand(node);
    }
    return result;
}

std::int32_t Driver::GetNodeState(std::uint8_t node, std::uint8_t* state) {
    if (state == nullptr || !IsValidNode(node)) {
        return TAVIKCAN_RESULT_INVALID_ARGUMENT;
    }
    std::int32_t result = TAVIKCAN_RESULT_SUCCESS;
    auto link = UsableLink(result);
    if (!link) {
        return result;
    }
    const canopen::NodeMonitor::StateReport report = monitor_.Report(node);
    if (report.fresh) {
        *state = report.state;
        return TAVIKCAN_RESULT_SUCCESS;
    }
    // No current report: ask by node guarding where the bridge carries remote frames,
    // and take the next report, guarding reply or heartbeat, whichever comes first.
    auto wait = SdoTimeout();
    if (link->HasExtensions()) {
        CanFrame guard;
        guard.id = 0x700u + node;
        guard.remote = true;
        guard.dlc = 1;
        result = link->SendRemote(guard, TcpTimeout());
        if (result != TAVIKCAN_RESULT_SUCCESS) {
            return result;
        }
    } else if (report.interval.count() > 0) {
        // Without guarding only a heartbeat can answer, so the wait covers three of its intervals:
        // 1000 ms between heartbeats gives at least 3000 ms. With no interval known the plain
        // response time-out stays.
        wait = std::max(wait, report.interval * 3);
    }
    // Compares with the sequence read before the guard was sent, so a reply that is already in
    // ends the wait at once.
    if (monitor_.WaitFor(node, report.sequence, true, Clock::now() + wait, *link)) {
        *state = monitor_.Report(node).state;
        return TAVIKCAN_RESULT_SUCCESS;
    }
    // The two ways of getting no report differ: a broken link returns its own result, while a
    // silent node gives SUCCESS with the state UNKNOWN.
    if (!link->IsUp()) {
        return link->DownResult();
    }
    *state = TAVIKCAN_NODE_STATE_UNKNOWN;
    return TAVIKCAN_RESULT_SUCCESS;
}

// ---- Notifications -----------------------------------------------------------------

std::int32_t Driver::RegisterEvents(CAN_PdoNotification pdo, CAN_EmcyNotification emcy) {
    // Two null callbacks switch the notifications off, and no notifier thread is started just for
    // that.
    if ((pdo != nullptr || emcy != nullptr) && !notifier_.EnsureStarted()) {
        return TAVIKCAN_RESULT_INTERNAL_ERROR;
    }
    return notifier_.SetNotifications(pdo, emcy, TcpTimeout()) ? TAVIKCAN_RESULT_SUCCESS
                                                               : TAVIKCAN_RESULT_TIMEOUT;
}

// Runs on the thread that reads the connection, which may be a host thread whose own transfer
// leads. One frame can serve several consumers: SDO responses and emergencies are offered to the
// PDO buffer as well.
void Driver::OnFrames(const CanFrame* frames, std::size_t count) {
    // Captured before anything else sees them: an answer that wakes a transfer, which
    // then writes its next request, is in the capture before that request.
    if (capture_.Active()) {
        capture_.OnReceived(frames, count, capture::CaptureBuffer::NowMicros());
    }
    monitor_.OnFrames(frames, count);
    // Consecutive SDO responses of one node go to its mailbox as one batch (the usual
    // case: a sub-block of a block transfer). An SDO response of another node ends the
    // run, so each mailbox still gets its node's frames in order.
    std::array<canopen::SdoData, 64> run;
    std::size_t runLength = 0;
    std::uint8_t runNode = 0;
    auto flushRun = [&] {
        if (runLength > 0) {
            mailboxes_[runNode].Post(run.data(), runLength);
            runLength = 0;
        }
    };
    bool pdoArrived = false;
    for (std::size_t i = 0; i < count; ++i) {
        const CanFrame& frame = frames[i];
        // Only data frames with 11-bit ids follow this scheme; the low bits of an extended id
        // could match the masks by chance. The id 0x585 splits into function 0x580 and node 5.
        if (!frame.extended && !frame.remote) {
            const std::uint32_t function = frame.id & 0x780;
            const std::uint8_t node = static_cast<std::uint8_t>(frame.id & 0x7F);
            if (function == 0x580 && node != 0) {
                // Responses from nodes 5, 5, 9, 5 give three posts, of two, one and one frames.
                // Other frames in between do not end a run. A full run is posted too, so 127
                // segments of one node go as 64 and 63.
                if (runLength == run.size() || (runLength > 0 && runNode != node)) {
                    flushRun();
                }
                runNode = node;
                run[runLength++] = frame.data;
            } else if (function == 0x080 && node != 0) {
                // Node 0 is left out because 0x080 itself is the SYNC object. The error code is
                // little-endian: bytes 0x10, 0x81 give 0x8110. Byte 2 is the error register, and
                // the last 5 bytes belong to the manufacturer.
                CAN_EMCYMSG message{};
                message.errorCode = static_cast<std::uint32_t>(frame.data[0]) |
                                    static_cast<std::uint32_t>(frame.data[1]) << 8;
                message.errorRegister = frame.data[2];
                std::memcpy(message.manufacturerErrorField, frame.data.data() + 3, 5);
                notifier_.PostEmergency(TAVIKCAN_EMCY_TYPE_NODE, 0, message, node);
            }
        }
        // The buffer is offered each frame of the batch, extended and remote ones included, and
        // decides by itself what it keeps.
        if (pdos_.Offer(frame)) {
            pdoArrived = true;
        }
    }
    // The last run has no following response to end it; without this call its frames would be lost
    // and the transfer would wait in vain.
    flushRun();
    // One signal covers the whole batch, however many PDOs it brought.
    if (pdoArrived) {
        notifier_.SignalPdos();
    }
}

void Driver::OnBusError(std::uint32_t errorClass, std::int64_t timeMicros) {
    if (capture_.Active()) {
        capture_.OnBusError(errorClass, timeMicros, capture::CaptureBuffer::NowMicros());
    }
    // A bus error belongs to no node and has no emergency message, so both are passed as zero and
    // the error class travels as the code.
    notifier_.PostEmergency(TAVIKCAN_EMCY_TYPE_BUS_ERROR, static_cast<std::int32_t>(errorClass),
                            CAN_EMCYMSG{}, 0);
}

// Called before the frames are written, so a request enters the capture ahead of any answer to it
// that another thread reads.
void Driver::OnSending(const CanFrame* frames, std::size_t count) {
    if (capture_.Active()) {
        capture_.OnSent(frames, count, capture::CaptureBuffer::NowMicros());
    }
}

void Driver::OnLinkDown() {
    // link_ is left in place, so UsableLink still finds the broken link and returns its result.
    // Ending the capture here records CONNECTION_LOST before a later CloseLink could give
    // NOT_CONNECTED.
    capture_.End(TAVIKCAN_RESULT_CONNECTION_LOST);
    for (auto& mailbox : mailboxes_) {
        // Which nodes have a waiting transfer is not known here, so every mailbox is woken. Each
        // waiter then checks IsUp() for itself, which works because the link is marked down before
        // this call.
        mailbox.Wake();
    }
    monitor_.WakeAll();
}

}  // namespace tavikcan::open_driver
