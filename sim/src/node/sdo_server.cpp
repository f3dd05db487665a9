/*
 * Serves SDO requests, one transfer at a time, reading and writing objects through an SdoBackend.
 * Handle takes a request frame, picks the step by its command bits and by state_, and appends the
 * answer to the caller's list. A download gathers in buffer_ and reaches the backend only when
 * complete, while an upload reads the whole value at the start and sends from that copy. A new
 * initiate request replaces an unfinished transfer. Errors go through Abort, which answers with a
 * code and returns the server to idle.
 */
#include "node/sdo_server.h"

#include <algorithm>

#include "node/abort_codes.h"
#include "node/crc16.h"
#include "node/data_type.h"

namespace tavikcan::sim {

namespace {

// The index sits in bytes 1 and 2, low byte first: 0x18 0x10 is 0x1018.
std::uint16_t IndexOf(const std::uint8_t* data) {
    return static_cast<std::uint16_t>(data[1] | (data[2] << 8));
}

// Reads exactly four bytes. Callers pass `data + 4` of the 8-byte request, which ends at its last
// byte.
std::uint32_t U32Of(const std::uint8_t* data) {
    return static_cast<std::uint32_t>(DecodeUnsigned(std::span<const std::uint8_t>(data, 4)));
}

// A value the server holds for one transfer: bounds a client's stated size, so that a
// bogus size cannot make the server reserve gigabytes.
constexpr std::size_t kMaxTransferSize = 16u * 1024u * 1024u;

}  // namespace

// Ends a transfer but keeps index_ and subindex_, and leaves a pending abort in place.
void SdoServer::Reset() {
    state_ = State::kIdle;
    buffer_.clear();
    // clear() alone keeps the capacity, so a large finished transfer could go on holding its
    // memory.
    buffer_.shrink_to_fit();
    offset_ = 0;
    indicated_size_.reset();
    toggle_ = false;
}

// Builds the fixed 8-byte response: one command byte and up to seven more. The bytes are copied,
// so `rest` may point into buffer_ even if Reset follows.
void SdoServer::Respond(std::vector<CanFrame>& out, std::uint8_t command,
                        std::span<const std::uint8_t> rest) {
    CanFrame frame;
    frame.id = ResponseId();
    frame.dlc = 8;
    frame.data[0] = command;
    for (std::size_t i = 0; i < rest.size() && i < 7; ++i) {
        frame.data[1 + i] = rest[i];
    }
    out.push_back(frame);
}

// Puts the object's address and a 32-bit value, low byte first, behind the command. Abort code
// 0x06020000 for 0x1018 sub 1 gives 80 18 10 01 00 00 02 06.
void SdoServer::RespondWithAddress(std::vector<CanFrame>& out, std::uint8_t command,
                                   std::uint32_t value) {
    const std::uint8_t rest[7] = {static_cast<std::uint8_t>(index_),
                                  static_cast<std::uint8_t>(index_ >> 8),
                                  subindex_,
                                  static_cast<std::uint8_t>(value),
                                  static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 24)};
    Respond(out, command, rest);
}

void SdoServer::Abort(std::vector<CanFrame>& out, std::uint32_t code) {
    RespondWithAddress(out, 0x80, code);
    Reset();
}

void SdoServer::Handle(const CanFrame& request, SdoBackend& backend,
                       std::vector<CanFrame>& responses) {
    if (request.remote || request.dlc == 0) {
        return;
    }
    // SDO frames always carry 8 bytes; shorter ones are padded with zeros rather than
    // refused, which some clients rely on for requests without payload.
    std::uint8_t data[8] = {};
    std::copy_n(request.data.begin(), std::min<std::size_t>(request.dlc, 8), data);

    // In the data phase of a block download every frame is a segment, not a command.
    // Byte 0x80 there (sequence 0, which never occurs) is the client's abort.
    const bool is_client_abort = data[0] == 0x80;
    if (is_client_abort) {
        // An abort from the client ends the transfer silently; it gets no answer.
        Reset();
        return;
    }
    // A stored abort code replaces the answer to one request and is then used up. A client abort
    // returns before this point and leaves it stored.
    if (pending_abort_) {
        std::uint32_t code = *pending_abort_;
        pending_abort_.reset();
        if (state_ == State::kIdle || ((data[0] >> 5) == 1 || (data[0] >> 5) == 2 ||
                                       ((data[0] >> 5) == 5 && (data[0] & 0x03) == 0) ||
                                       ((data[0] >> 5) == 6 && (data[0] & 0x01) == 0 &&
                                        state_ != State::kBlockDownloadData))) {
            // An initiate request names the object it is about.
            index_ = IndexOf(data);
            subindex_ = data[3];
        }
        Abort(responses, code);
        return;
    }

    // Must come before the command is decoded: in this phase the low seven bits are a sequence
    // number, so segment 33, byte 0x21, would otherwise be taken for a download request.
    if (state_ == State::kBlockDownloadData) {
        BlockDownloadData(data, responses);
        return;
    }

    // The top three bits are the command: 0x40 gives 2, an upload request.
    const std::uint8_t command = data[0] >> 5;
    switch (command) {
        case 0:
            DownloadSegment(data, backend, responses);
            break;
        case 1:
            InitiateDownload(data, backend, responses);
            break;
        case 2:
            InitiateUpload(data, backend, responses);
            break;
        case 3:
            UploadSegment(data, responses);
            break;
        case 5:
            BlockUpload(data, backend, responses);
            break;
        case 6:
            BlockDownload(data, backend, responses);
            break;
        default:
            // With no transfer running, the abort names the object in the request; otherwise it
            // keeps naming the one being transferred.
            if (state_ == State::kIdle) {
                index_ = IndexOf(data);
                subindex_ = data[3];
            }
            Abort(responses, abort_code::kUnknownCommand);
            break;
    }
}

// Starts a normal download. An expedited one carries its value in this frame and finishes here;
// otherwise only the transfer's limits are noted and DownloadSegment collects the data.
void SdoServer::InitiateDownload(const std::uint8_t* data, SdoBackend& backend,
                                 std::vector<CanFrame>& out) {
    Reset();
    index_ = IndexOf(data);
    subindex_ = data[3];
    const bool expedited = (data[0] & 0x02) != 0;
    const bool size_indicated = (data[0] & 0x01) != 0;

    std::optional<std::size_t> size;
    if (expedited && size_indicated) {
        // Bits 2 and 3 count the unused data bytes: 0x2B has 2 of them, so the value is 2 bytes
        // long.
        size = 4u - ((data[0] >> 2) & 0x03);
    } else if (!expedited && size_indicated) {
        size = U32Of(data + 4);
    }
    std::size_t capacity = 0;
    std::size_t fixed_size = 0;
    // The object is checked before any data is taken, so a download that cannot succeed ends at
    // its first frame.
    if (std::uint32_t code = backend.CheckDownload(index_, subindex_, size, capacity, fixed_size)) {
        Abort(out, code);
        return;
    }
    if (expedited) {
        // Without a size the four data bytes are the value, cut to the object's own size
        // when it is smaller (a client that sends 0x22 for a U8).
        std::size_t length =
            size ? *size : (fixed_size != 0 ? std::min<std::size_t>(fixed_size, 4) : 4);
        std::span<const std::uint8_t> value(data + 4, length);
        if (std::uint32_t code = backend.WriteFromDownload(index_, subindex_, value)) {
            Abort(out, code);
            return;
        }
        RespondWithAddress(out, 0x60);
        return;
    }
    // Covers only a size the client states. When none is given, DownloadSegment bounds the buffer
    // as it grows.
    if (size && *size > kMaxTransferSize) {
        Abort(out, abort_code::kOutOfMemory);
        return;
    }
    indicated_size_ = size;
    capacity_ = capacity;
    toggle_ = false;
    state_ = State::kDownloadSegmented;
    RespondWithAddress(out, 0x60);
}

// Takes up to seven bytes per frame and confirms each frame. The object is written once, after the
// last segment has passed the size checks.
void SdoServer::DownloadSegment(const std::uint8_t* data, SdoBackend& backend,
                                std::vector<CanFrame>& out) {
    if (state_ != State::kDownloadSegmented) {
        if (state_ == State::kIdle) {
            // No transfer to name: a segment carries no index.
            index_ = 0;
            subindex_ = 0;
        }
        Abort(out, abort_code::kUnknownCommand);
        return;
    }
    const bool toggle = (data[0] & 0x10) != 0;
    // The toggle starts at 0 and flips with each accepted segment, so a repeated or lost segment
    // shows up as a mismatch and ends the transfer.
    if (toggle != toggle_) {
        Abort(out, abort_code::kToggleBit);
        return;
    }
    // 0x07 means 3 unused bytes and the last segment, so 4 bytes are taken. With 7 unused bytes
    // the range is empty, which lets a transfer end without data.
    const std::size_t unused = (data[0] >> 1) & 0x07;
    const bool last = (data[0] & 0x01) != 0;
    buffer_.insert(buffer_.end(), data + 1, data + 8 - unused);
    // Tested after each segment, so the buffer exceeds a limit by at most seven bytes before the
    // transfer ends.
    if (buffer_.size() > capacity_ || buffer_.size() > kMaxTransferSize ||
        (indicated_size_ && buffer_.size() > *indicated_size_)) {
        // Passing the size the client stated counts as a length mismatch, even if the object's
        // capacity is exceeded too.
        Abort(out, indicated_size_ && buffer_.size() > *indicated_size_
                       ? abort_code::kLengthMismatch
                       : abort_code::kLengthTooHigh);
        return;
    }
    // The answer echoes the toggle of this segment, 0x20 and 0x30 in turn, so it is built before
    // toggle_ flips.
    const std::uint8_t response = static_cast<std::uint8_t>(0x20 | (toggle_ ? 0x10 : 0x00));
    toggle_ = !toggle_;
    if (!last) {
        Respond(out, response);
        return;
    }
    // Too much data was caught above; this finds a transfer that ends short of its stated size.
    if (indicated_size_ && buffer_.size() != *indicated_size_) {
        Abort(out, abort_code::kLengthMismatch);
        return;
    }
    // Written before the last segment is confirmed, so a value the backend refuses is reported as
    // an abort.
    if (std::uint32_t code = backend.WriteFromDownload(index_, subindex_, buffer_)) {
        Abort(out, code);
        return;
    }
    Reset();
    Respond(out, response);
}

void SdoServer::InitiateUpload(const std::uint8_t* data, SdoBackend& backend,
                               std::vector<CanFrame>& out) {
    Reset();
    index_ = IndexOf(data);
    subindex_ = data[3];
    std::vector<std::uint8_t> value;
    if (std::uint32_t code = backend.ReadForUpload(index_, subindex_, value)) {
        Abort(out, code);
        return;
    }
    // An expedited answer can state 1 to 4 bytes. An empty value cannot be expressed that way and
    // goes through a segmented upload with size 0.
    if (!value.empty() && value.size() <= 4) {
        // The count of unused bytes goes into bits 2 and 3: a 2-byte value gives 0x4B, a 4-byte
        // value 0x43.
        const std::uint8_t command = static_cast<std::uint8_t>(0x43 | ((4 - value.size()) << 2));
        std::uint8_t rest[7] = {static_cast<std::uint8_t>(index_),
                                static_cast<std::uint8_t>(index_ >> 8), subindex_};
        std::copy(value.begin(), value.end(), rest + 3);
        Respond(out, command, rest);
        return;
    }
    // The segments come from this copy, so a change to the object during the transfer cannot mix
    // old and new bytes.
    buffer_ = std::move(value);
    offset_ = 0;
    toggle_ = false;
    state_ = State::kUploadSegmented;
    RespondWithAddress(out, 0x41, static_cast<std::uint32_t>(buffer_.size()));
}

void SdoServer::UploadSegment(const std::uint8_t* data, std::vector<CanFrame>& out) {
    if (state_ != State::kUploadSegmented) {
        if (state_ == State::kIdle) {
            // No transfer to name: a segment carries no index.
            index_ = 0;
            subindex_ = 0;
        }
        Abort(out, abort_code::kUnknownCommand);
        return;
    }
    const bool toggle = (data[0] & 0x10) != 0;
    if (toggle != toggle_) {
        Abort(out, abort_code::kToggleBit);
        return;
    }
    // Ten bytes go out as 7 and 3. The second segment has the toggle set, 4 unused bytes and the
    // last flag, which gives 0x19. An empty value is a single segment without data, 0x0F.
    const std::size_t chunk = std::min<std::size_t>(7, buffer_.size() - offset_);
    const bool last = offset_ + chunk >= buffer_.size();
    const std::uint8_t command =
        static_cast<std::uint8_t>((toggle_ ? 0x10 : 0x00) | ((7 - chunk) << 1) | (last ? 1 : 0));
    Respond(out, command, std::span<const std::uint8_t>(buffer_.data() + offset_, chunk));
    offset_ += chunk;
    toggle_ = !toggle_;
    if (last) {
        Reset();
    }
}

// Handles both ends of a block download: the initiate request, which prepares the data phase, and
// the end request, which trims, checks and writes what BlockDownloadData has collected.
void SdoServer::BlockDownload(const std::uint8_t* data, SdoBackend& backend,
                              std::vector<CanFrame>& out) {
    const bool end = (data[0] & 0x01) != 0;
    if (!end) {
        Reset();
        index_ = IndexOf(data);
        subindex_ = data[3];
        // Remembered for the end request, where the checksum is compared only if the client
        // announced that it sends one.
        client_crc_ = (data[0] & 0x04) != 0;
        const bool size_indicated = (data[0] & 0x02) != 0;
        std::optional<std::size_t> size;
        if (size_indicated) {
            size = U32Of(data + 4);
        }
        std::size_t capacity = 0;
        std::size_t fixed_size = 0;
        if (std::uint32_t code =
                backend.CheckDownload(index_, subindex_, size, capacity, fixed_size)) {
            Abort(out, code);
            return;
        }
        if (size && *size > kMaxTransferSize) {
            Abort(out, abort_code::kOutOfMemory);
            return;
        }
        indicated_size_ = size;
        capacity_ = capacity;
        // In a download the server sets how many segments form a sub-block, and it repeats the
        // number in each acknowledgement.
        block_size_ = kBlockSize;
        last_good_sequence_ = 0;
        last_segment_received_ = false;
        state_ = State::kBlockDownloadData;
        // 0xA4: block download response, server supports CRC.
        std::uint8_t rest[7] = {static_cast<std::uint8_t>(index_),
                                static_cast<std::uint8_t>(index_ >> 8), subindex_, block_size_};
        Respond(out, 0xA4, rest);
        return;
    }
    // Reached only after the last segment was accepted in order, so an end request cannot commit a
    // value with a gap.
    if (state_ != State::kBlockDownloadEnd) {
        Abort(out, abort_code::kUnknownCommand);
        return;
    }
    // Segments are stored as full seven bytes, and only this message tells how many of the last
    // are padding. Ten bytes arrive as 14, and 0xD1 removes 4.
    const std::size_t unused = (data[0] >> 2) & 0x07;
    if (unused > buffer_.size()) {
        Abort(out, abort_code::kLengthMismatch);
        return;
    }
    buffer_.resize(buffer_.size() - unused);
    if (indicated_size_ && buffer_.size() != *indicated_size_) {
        Abort(out, abort_code::kLengthMismatch);
        return;
    }
    // The checksum covers the value without padding, so it has to follow the resize.
    if (client_crc_) {
        const std::uint16_t crc = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
        if (crc != Crc16Ccitt(buffer_)) {
            Abort(out, abort_code::kCrcError);
            return;
        }
    }
    if (std::uint32_t code = backend.WriteFromDownload(index_, subindex_, buffer_)) {
        Abort(out, code);
        return;
    }
    Reset();
    Respond(out, 0xA1);
}

void SdoServer::BlockDownloadData(const std::uint8_t* data, std::vector<CanFrame>& out) {
    const bool last = (data[0] & 0x80) != 0;
    const std::uint8_t sequence = data[0] & 0x7F;
    // Only the direct successor of the last good segment is kept. If segment 3 is lost, segments 4
    // and up are ignored and the acknowledgement names 2.
    if (sequence == last_good_sequence_ + 1 && !last_segment_received_) {
        // Data beyond what the object holds is refused as soon as it arrives. The last
        // segment may carry up to 6 unused bytes that only the end message names, so the
        // exact size is checked there.
        if (buffer_.size() > capacity_ || buffer_.size() > kMaxTransferSize) {
            Abort(out, abort_code::kLengthTooHigh);
            return;
        }
        buffer_.insert(buffer_.end(), data + 1, data + 8);
        last_good_sequence_ = sequence;
        last_segment_received_ = last;
    }
    // A segment out of order is dropped; the acknowledgement at the end of the sub-block
    // names the last good one and the client repeats from there.
    if (sequence == block_size_ || last) {
        const std::uint8_t rest[7] = {last_good_sequence_, block_size_};
        Respond(out, 0xA2, rest);
        // Numbering starts at 1 again in the next sub-block, including one that repeats lost
        // segments.
        last_good_sequence_ = 0;
        // The phase ends only if the last segment was accepted; otherwise the server stays ready
        // for the repetition.
        if (last_segment_received_) {
            state_ = State::kBlockDownloadEnd;
        }
    }
}

// A block upload runs through initiate (0), start (3), one acknowledgement per sub-block (2) and
// end (1). Each step is accepted only in the state left by the one before, while initiate is
// accepted at any time and begins anew.
void SdoServer::BlockUpload(const std::uint8_t* data, SdoBackend& backend,
                            std::vector<CanFrame>& out) {
    const std::uint8_t subcommand = data[0] & 0x03;
    switch (subcommand) {
        case 0: {  // initiate
            Reset();
            index_ = IndexOf(data);
            subindex_ = data[3];
            client_crc_ = (data[0] & 0x04) != 0;
            const std::uint8_t block_size = data[4];
            const std::uint8_t switch_threshold = data[5];
            // Sequence numbers have seven bits and start at 1, so a sub-block holds 1 to 127
            // segments.
            if (block_size < 1 || block_size > 127) {
                Abort(out, abort_code::kInvalidBlockSize);
                return;
            }
            std::vector<std::uint8_t> value;
            if (std::uint32_t code = backend.ReadForUpload(index_, subindex_, value)) {
                Abort(out, code);
                return;
            }
            // A threshold of 0 means the client does not permit the switch. With 8, a value of 8
            // bytes still takes the normal path and one of 9 stays a block upload. InitiateUpload
            // starts over and reads the object again.
            if (switch_threshold != 0 && value.size() <= switch_threshold) {
                // The client allows a normal upload for values this small.
                std::uint8_t request[8] = {0x40, data[1], data[2], data[3]};
                InitiateUpload(request, backend, out);
                return;
            }
            buffer_ = std::move(value);
            offset_ = 0;
            block_size_ = block_size;
            state_ = State::kBlockUploadStart;
            // 0xC6: block upload response, CRC supported, size indicated.
            RespondWithAddress(out, 0xC6, static_cast<std::uint32_t>(buffer_.size()));
            return;
        }
        case 3:  // start
            if (state_ != State::kBlockUploadStart) {
                Abort(out, abort_code::kUnknownCommand);
                return;
            }
            state_ = State::kBlockUploadAck;
            SendUploadBlock(out);
            return;
        case 2: {  // acknowledgement of a sub-block
            if (state_ != State::kBlockUploadAck) {
                Abort(out, abort_code::kUnknownCommand);
                return;
            }
            const std::uint8_t acknowledged = data[1];
            const std::uint8_t next_block_size = data[2];
            // The client cannot have received more segments than the last sub-block contained.
            if (acknowledged > segments_in_block_) {
                Abort(out, abort_code::kInvalidSequence);
                return;
            }
            if (next_block_size < 1 || next_block_size > 127) {
                Abort(out, abort_code::kInvalidBlockSize);
                return;
            }
            // All data has arrived only if the whole sub-block was acknowledged and it held the
            // final segment. If that segment was lost, the code below sends it again.
            if (acknowledged == segments_in_block_ && block_holds_last_segment_) {
                // Bytes used in the final segment: 10 bytes leave 3 and 14 leave 7, while an empty
                // value gives 0. The client learns the unused remainder from the end message, so
                // 10 bytes produce 0xD1.
                const std::size_t in_last =
                    buffer_.empty() ? 0 : buffer_.size() - 7 * ((buffer_.size() - 1) / 7);
                const std::uint16_t crc = Crc16Ccitt(buffer_);
                const std::uint8_t rest[7] = {static_cast<std::uint8_t>(crc),
                                              static_cast<std::uint8_t>(crc >> 8)};
                Respond(out, static_cast<std::uint8_t>(0xC1 | ((7 - in_last) << 2)), rest);
                state_ = State::kBlockUploadEnd;
                return;
            }
            // Moves past the confirmed segments only. If 3 of 5 were acknowledged, the offset
            // grows by 21 and the next sub-block begins with the fourth segment.
            offset_ += std::size_t{acknowledged} * 7;
            block_size_ = next_block_size;
            SendUploadBlock(out);
            return;
        }
        case 1:  // end
            if (state_ != State::kBlockUploadEnd) {
                Abort(out, abort_code::kUnknownCommand);
                return;
            }
            // The client's end message closes the transfer and gets no answer.
            Reset();
            return;
        default:
            Abort(out, abort_code::kUnknownCommand);
            return;
    }
}

// Sends one sub-block from offset_ without waiting between segments. offset_ itself stays put,
// because only the acknowledgement tells how far the client got.
void SdoServer::SendUploadBlock(std::vector<CanFrame>& out) {
    segments_in_block_ = 0;
    block_holds_last_segment_ = false;
    std::size_t position = offset_;
    // block_size_ is at most 127 here, so the 8-bit counter cannot wrap and bit 7 stays free for
    // the last flag.
    for (std::uint8_t sequence = 1; sequence <= block_size_; ++sequence) {
        const std::size_t chunk = std::min<std::size_t>(7, buffer_.size() - position);
        // Also true for an empty value, which goes out as one segment without data, 0x81.
        const bool last = position + chunk >= buffer_.size();
        const std::uint8_t command = static_cast<std::uint8_t>((last ? 0x80 : 0x00) | sequence);
        Respond(out, command, std::span<const std::uint8_t>(buffer_.data() + position, chunk));
        position += chunk;
        segments_in_block_ = sequence;
        if (last) {
            block_holds_last_segment_ = true;
            break;
        }
    }
}

}  // namespace tavikcan::sim
