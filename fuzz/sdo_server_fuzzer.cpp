// A simulated node's SDO server, fed arbitrary request frames through the node's frame
// entry point, as the bus delivers them. Two nodes: the built-in I/O device (node 5) and a
// node made from sim/eds/test_device.eds (node 6) whose REAL32 object 0x2003 is
// monitored, so that writes of any value reach the emergency logic.
//
// Each input is a list of 9-byte records: a control byte (bits 0..3 the DLC, bit 4 an RTR
// frame, bit 5 node 6 instead of node 5) and the 8 data bytes.
//
// Checked, from a client's point of view: every request gets the answer the protocol
// allows (exactly one response, a sub-block of segments, or silence where the protocol
// wants it), every response is an SDO response of this node, an initiate's answer names
// its object, abort codes are real ones, and what an upload delivers (expedited,
// segmented, or in blocks with its CRC) is the object's value.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "node/abort_codes.h"
#include "node/crc16.h"
#include "node/default_device.h"
#include "node/eds_loader.h"
#include "node/node_core.h"

namespace {

using namespace tavikcan::sim;
using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class DiscardingSink : public NodeSink {
  public:
    void Emit(const NodeCore&, NodeEmission&&) override {}
    void TimersChanged() override {}
};

bool IsKnownAbortCode(std::uint32_t code) {
    using namespace abort_code;
    for (std::uint32_t known :
         {kToggleBit,    kTimedOut,    kUnknownCommand,    kInvalidBlockSize, kInvalidSequence,
          kCrcError,     kOutOfMemory, kUnsupportedAccess, kWriteOnly,        kReadOnly,
          kNoObject,     kNotMappable, kPdoLengthExceeded, kLengthMismatch,   kLengthTooHigh,
          kLengthTooLow, kNoSubindex,  kInvalidValue,      kValueTooHigh,     kValueTooLow,
          kGeneralError, kDeviceState}) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

std::uint32_t U32(const std::uint8_t* data) {
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

// What a client knows of the transfer in progress, learnt from its requests and the
// server's responses only.
class Client {
  public:
    explicit Client(NodeCore& node) : node_(node) {}

    void Exchange(const CanFrame& request, const std::vector<CanFrame>& responses) {
        if (request.remote) {
            return;  // not an SDO request (a TPDO may answer it)
        }
        for (const CanFrame& response : responses) {
            Check(response.id == 0x580u + node_.Id() && response.dlc == 8 && !response.remote &&
                  !response.extended);
        }
        if (request.dlc == 0) {
            Check(responses.empty());
            return;
        }
        std::uint8_t data[8] = {};
        std::copy_n(request.data.begin(), std::min<std::size_t>(request.dlc, 8), data);
        if (data[0] == 0x80) {  // the client's abort: no answer, no transfer
            Check(responses.empty());
            Forget();
            return;
        }
        if (block_download_) {
            BlockDownloadSegment(data, responses);
            return;
        }
        const std::uint8_t command = data[0] >> 5;
        const bool initiate = command == 1 || command == 2 ||
                              (command == 5 && (data[0] & 0x03) == 0) ||
                              (command == 6 && (data[0] & 0x01) == 0);
        if (command == 5 && (data[0] & 0x03) == 1 && block_upload_ && block_upload_->ended) {
            Check(responses.empty());  // end of a block upload: nothing more to say
            Forget();
            return;
        }
        Check(!responses.empty());
        const std::uint8_t* first = responses.front().data.data();
        if (initiate) {
            // The answer names the object the request named, whatever it says.
            Check(first[1] == data[1] && first[2] == data[2] && first[3] == data[3]);
            Forget();
        }
        if (first[0] == 0x80) {
            Check(responses.size() == 1 && IsKnownAbortCode(U32(first + 4)));
            Forget();
            return;
        }
        if (command == 5 && ((data[0] & 0x03) == 2 || (data[0] & 0x03) == 3)) {
            BlockUploadSegments(data, responses);
            return;
        }
        Check(responses.size() == 1);
        Answer(data, first);
    }

  private:
    struct Upload {
        Bytes value;
        std::size_t offset = 0;
        bool toggle = false;
    };
    struct BlockUpload {
        Bytes value;
        std::uint8_t block_size = 0;
        std::size_t offset = 0;     // first byte of the sub-block last sent
        std::uint8_t segments = 0;  // in the sub-block last sent
        bool holds_last = false;
        bool ended = false;
    };

    void Forget() {
        upload_.reset();
        block_upload_.reset();
        block_download_ = false;
    }

    Bytes Value(const std::uint8_t* response) const {
        return node_.ReadLocal(static_cast<std::uint16_t>(response[1] | response[2] << 8),
                               response[3]);
    }

    void Answer(const std::uint8_t* request, const std::uint8_t* response) {
        const std::uint8_t command = request[0] >> 5;
        switch (command) {
            case 1:  // initiate download
                Check(response[0] == 0x60);
                if ((request[0] & 0x03) == 0x03) {  // expedited with its size: stored as sent
                    const std::size_t size = 4u - ((request[0] >> 2) & 0x03);
                    Check(Value(response) == Bytes(request + 4, request + 4 + size));
                }
                return;
            case 2:  // initiate upload
                StartUpload(response);
                return;
            case 3: {  // upload segment
                Check(upload_.has_value());
                const bool toggle = (request[0] & 0x10) != 0;
                Check(toggle == upload_->toggle);
                const std::size_t size =
                    std::min<std::size_t>(7, upload_->value.size() - upload_->offset);
                const bool last = upload_->offset + size == upload_->value.size();
                Check((response[0] & 0x10) == (toggle ? 0x10 : 0));
                Check(((response[0] >> 1) & 0x07) == 7 - size && (response[0] & 0x01) == last);
                Check(std::equal(response + 1, response + 1 + size,
                                 upload_->value.begin() + static_cast<long>(upload_->offset)));
                upload_->offset += size;
                upload_->toggle = !upload_->toggle;
                if (last) {
                    upload_.reset();
                }
                return;
            }
            case 0:  // download segment
                Check(response[0] == 0x20 || response[0] == 0x30);
                return;
            case 5:  // block upload initiate
                if ((response[0] & 0xE0) == 0x40) {
                    StartUpload(response);  // the client allowed a normal upload
                    return;
                }
                Check(response[0] == 0xC6);
                block_upload_ = BlockUpload{Value(response), request[4]};
                Check(U32(response + 4) == block_upload_->value.size());
                return;
            case 6:  // block download initiate or end
                if ((request[0] & 0x01) == 0) {
                    Check(response[0] == 0xA4 && response[4] == 127);
                    block_download_ = true;
                    next_sequence_ = 1;
                    got_last_ = false;
                } else {
                    Check(response[0] == 0xA1);
                }
                return;
            default:
                std::abort();  // the unknown commands are answered with an abort
        }
    }

    void StartUpload(const std::uint8_t* response) {
        const Bytes value = Value(response);
        if ((response[0] & 0x02) != 0) {  // expedited
            Check((response[0] & 0x01) != 0);
            const std::size_t size = 4u - ((response[0] >> 2) & 0x03);
            Check(value == Bytes(response + 4, response + 4 + size));
            return;
        }
        Check(response[0] == 0x41 && U32(response + 4) == value.size());
        upload_ = Upload{value};
    }

    void BlockDownloadSegment(const std::uint8_t* request, const std::vector<CanFrame>& responses) {
        const std::uint8_t sequence = request[0] & 0x7F;
        const bool last = (request[0] & 0x80) != 0;
        const bool in_order = sequence == next_sequence_ && !got_last_;
        if (!responses.empty() && responses.front().data[0] == 0x80) {
            // Refused as soon as it brings more than the object holds.
            Check(in_order && responses.size() == 1 &&
                  U32(responses.front().data.data() + 4) == abort_code::kLengthTooHigh);
            Forget();
            return;
        }
        if (in_order) {
            ++next_sequence_;
            got_last_ = last;
        }
        if (sequence != 127 && !last) {
            Check(responses.empty());
            return;
        }
        Check(responses.size() == 1);
        const std::uint8_t* ack = responses.front().data.data();
        Check(ack[0] == 0xA2 && ack[1] == next_sequence_ - 1 && ack[2] == 127);
        next_sequence_ = 1;
        if (got_last_) {
            block_download_ = false;  // the end request follows
        }
    }

    void BlockUploadSegments(const std::uint8_t* request, const std::vector<CanFrame>& responses) {
        Check(block_upload_.has_value() && !block_upload_->ended);
        BlockUpload& transfer = *block_upload_;
        if ((request[0] & 0x03) == 2) {  // acknowledgement of the sub-block last sent
            const std::uint8_t acknowledged = request[1];
            Check(acknowledged <= transfer.segments);
            if (acknowledged == transfer.segments && transfer.holds_last) {
                const std::uint8_t* end = responses.front().data.data();
                Check(responses.size() == 1 && (end[0] & 0xE3) == 0xC1);
                const std::size_t size = transfer.value.size();
                const std::size_t in_last = size == 0 ? 0 : size - 7 * ((size - 1) / 7);
                Check(((end[0] >> 2) & 0x07) == 7 - in_last);
                Check(U32(end + 1) % 0x10000 == Crc16Ccitt(transfer.value));
                transfer.ended = true;
                return;
            }
            transfer.offset += 7u * acknowledged;
            transfer.block_size = request[2];
        } else {
            transfer.offset = 0;
        }
        // A sub-block: segments 1..n from the first byte not yet acknowledged.
        Check(responses.size() <= transfer.block_size);
        std::size_t position = transfer.offset;
        transfer.holds_last = false;
        for (std::size_t i = 0; i < responses.size(); ++i) {
            const std::uint8_t* segment = responses[i].data.data();
            const std::size_t size = std::min<std::size_t>(7, transfer.value.size() - position);
            const bool last = position + size == transfer.value.size();
            Check((segment[0] & 0x7F) == i + 1 && ((segment[0] & 0x80) != 0) == last);
            Check(!last || i + 1 == responses.size());
            Check(std::equal(segment + 1, segment + 1 + size,
                             transfer.value.begin() + static_cast<long>(position)));
            position += size;
            transfer.holds_last = last;
        }
        Check(transfer.holds_last || responses.size() == transfer.block_size);
        transfer.segments = static_cast<std::uint8_t>(responses.size());
    }

    NodeCore& node_;
    std::optional<Upload> upload_;
    std::optional<BlockUpload> block_upload_;
    bool block_download_ = false;
    std::uint8_t next_sequence_ = 1;
    bool got_last_ = false;
};

std::uint32_t SyncCobId(const NodeCore& node) {
    if (!node.HasObject(0x1005, 0)) {
        return 0x80;
    }
    const Bytes value = node.ReadLocal(0x1005, 0);
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < value.size() && i < 4; ++i) {
        id |= static_cast<std::uint32_t>(value[i]) << (8 * i);
    }
    return id & 0x7FF;
}

std::unique_ptr<NodeCore> MakeNode(bool from_eds) {
    static const ObjectDictionary eds_dictionary =
        LoadEdsFile(TAVIKCAN_FUZZ_EDS_DIR "/test_device.eds", 6).dictionary;
    NodeCore::Setup setup;
    if (from_eds) {
        setup.node_id = 6;
        setup.description = "test_device.eds";
        setup.dictionary = eds_dictionary;
        setup.monitored = MonitoredObject{0x2003, 0, 10, 0x4210, 0x09};
    } else {
        setup = DefaultDeviceSetup(5);
    }
    auto node = std::make_unique<NodeCore>(std::move(setup));
    node->Attach(std::make_shared<DiscardingSink>(), std::chrono::steady_clock::now());
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once (a node is costly to build); each input starts on nodes just reset over
    // NMT, which puts the whole dictionary and every transfer back to the start.
    static std::unique_ptr<NodeCore> nodes[2] = {MakeNode(false), MakeNode(true)};
    const auto now = std::chrono::steady_clock::now();
    for (const auto& node : nodes) {
        CanFrame reset;
        reset.dlc = 2;
        reset.data = {0x81, node->Id()};
        NodeEmission ignored;
        node->HandleFrame(reset, now, ignored);
    }
    Client clients[2] = {Client(*nodes[0]), Client(*nodes[1])};
    for (std::size_t at = 0; at + 9 <= size; at += 9) {
        const std::uint8_t control = data[at];
        const std::size_t which = (control & 0x20) != 0 ? 1 : 0;
        NodeCore& node = *nodes[which];
        CanFrame request;
        request.id = 0x600u + node.Id();
        request.dlc = static_cast<std::uint8_t>(std::min(control & 0x0F, 8));
        request.remote = (control & 0x10) != 0;
        if (!request.remote) {
            std::copy_n(data + at + 1, request.dlc, request.data.begin());
        }
        if (SyncCobId(node) == request.id) {
            // Someone made SYNC share the SDO request COB-ID: the node takes these frames
            // for SYNC now, and no client can talk to it any more.
            return 0;
        }
        const std::uint64_t emergencies = node.EmergenciesSent();
        NodeEmission out;
        node.HandleFrame(request, now, out);
        // An accepted write may raise an emergency; it follows the SDO response.
        const std::size_t side_effects = node.EmergenciesSent() - emergencies;
        Check(side_effects <= out.frames.size());
        out.frames.resize(out.frames.size() - side_effects);
        clients[which].Exchange(request, out.frames);
    }
    return 0;
}
