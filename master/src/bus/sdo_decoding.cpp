/*
 * Follows one SDO channel frame by frame and describes each frame in the light of those before it.
 * Decode checks the frame, asks whether it is a raw segment of a running block transfer, and
 * otherwise dispatches on the top three bits of the command byte, by direction. The handlers share
 * one Transfer, whose phase says which frame is due and whose data collects the payload for the
 * size, CRC and value checks at the end. Frames must be passed in bus order, both directions to
 * the same conversation; a frame that does not fit the phase is still described, marked as part of
 * an unseen transfer.
 */
#include "bus/sdo_decoding.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bus/bus_text.h"
#include "bus/typed_value_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/sdo_abort_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

// Bitwise CRC with polynomial 0x1021, highest bit first. The running value goes in and comes out,
// so data can be fed in pieces: the CRC of one piece is the start value for the next. Starting
// from 0, the single byte 0x01 becomes 0x0100, reaches 0x8000 after seven shifts, and the eighth
// folds in the polynomial and gives 0x1021.
std::uint16_t SdoBlockCrc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // The cast cuts off the bit shifted out at the top, which the promotion to int would
            // otherwise keep.
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

namespace {

// The first of the 8 bytes of a frame is the command or sequence byte, which leaves 7 for data.
constexpr std::size_t kSegmentBytes = 7;
// Sequence numbers have 7 bits, since bit 7 of the same byte marks the last segment, and they
// start at 1.
constexpr std::uint8_t kMaxBlockSize = 127;

// Names the frame that is due next. Handlers compare against it to tell whether a frame belongs to
// the transfer they know; a frame that does not fit gets a description but, unless it starts or
// ends a transfer, leaves the phase alone.
enum class Phase {
    kIdle,
    kDownloadInitiated,       // the client asked to download; the server's answer is due
    kDownloadSegments,        // segments of a download and their answers
    kUploadInitiated,         // the client asked to upload; the server's answer is due
    kUploadSegments,          // requests for segments of an upload and the segments
    kBlockDownloadInitiated,  // the server's answer to a block download is due
    kBlockDownloadSubBlock,   // the client sends sub-block segments, the server acks
    kBlockDownloadEnd,        // every segment acked: the client's end is due
    kBlockDownloadEnded,      // the server's answer to the end is due
    kBlockUploadInitiated,    // the server's answer to a block upload is due
    kBlockUploadResponded,    // the client's start is due
    kBlockUploadSubBlock,     // the server sends sub-block segments, the client acks
    kBlockUploadEnd,          // every segment acked: the server's end is due
    kBlockUploadEnded,        // the client's answer to the end is due
};

// The data of a segmented or block transfer as far as the decoder saw it: the CRC over all
// of it, and the bytes themselves up to kValueBytes.
struct TransferData {
    // Counts each appended byte, also those no longer kept, so it can be compared with the
    // announced size.
    std::size_t total = 0;
    std::uint16_t crc = 0;
    bool complete = true;  // no segment went unseen
    std::vector<std::uint8_t> kept;

    // Must be called once for each segment and in transfer order, since the CRC depends on the
    // order. The length and the CRC cover all bytes, while the copy stops at kValueBytes to bound
    // the memory a long transfer takes.
    void Append(std::span<const std::uint8_t> bytes) {
        total += bytes.size();
        crc = SdoBlockCrc(bytes, crc);
        for (std::uint8_t byte : bytes) {
            if (kept.size() >= SdoConversation::kValueBytes) {
                break;
            }
            kept.push_back(byte);
        }
    }
};

// The segments of the sub-block in progress, by sequence number, until the receiver's ack
// says which of them count.
struct SubBlock {
    // Indexed directly by sequence number, so slot 0 stays unused and 127 is the last valid index.
    std::array<std::array<std::uint8_t, kSegmentBytes>, kMaxBlockSize + 1> segments{};
    std::array<bool, kMaxBlockSize + 1> seen{};
    // The highest sequence number seen, compared with the ack to find out whether segments have to
    // be sent again.
    std::uint8_t highest = 0;

    // The segment bytes are left as they are: a slot counts only while its seen flag is set, so
    // old contents do no harm.
    void Clear() {
        seen.fill(false);
        highest = 0;
    }
};

// What the decoder knows of the command byte alone, for the "command" field.
const char* CommandName(bool fromServer, std::uint8_t byte) {
    // The top three bits are the command specifier: 0x40 >> 5 is 2, an upload request from the
    // client but an upload response from the server. An abort is 4 in both directions, so it is
    // settled before the direction matters.
    const unsigned cs = byte >> 5;
    if (cs == 4) {
        return "abort";
    }
    if (!fromServer) {
        switch (cs) {
            case 0:
                return "download segment";
            case 1:
                return "initiate download";
            case 2:
                return "initiate upload";
            case 3:
                return "upload segment request";
            // Block commands share one specifier and are told apart by the low bits of the byte.
            case 5: {
                static const char* const kNames[4] = {"initiate block upload",
                                                      "block upload end response",
                                                      "block upload ack", "start block upload"};
                return kNames[byte & 3];
            }
            case 6:
                return (byte & 1) == 0 ? "initiate block download" : "end block download";
            default:
                return nullptr;
        }
    }
    switch (cs) {
        case 0:
            return "upload segment";
        case 1:
            return "download segment response";
        case 2:
            return "initiate upload response";
        case 3:
            return "initiate download response";
        case 5:
            switch (byte & 3) {
                case 0:
                    return "initiate block download response";
                case 1:
                    return "block download end response";
                case 2:
                    return "block download ack";
                // The client's start of a block upload has no counterpart from the server, so this
                // value is unknown here.
                default:
                    return nullptr;
            }
        case 6:
            return (byte & 1) == 0 ? "initiate block upload response" : "end block upload";
        default:
            return nullptr;
    }
}

}  // namespace

// State of the transfer in progress and the handlers that move it along. Each handler appends to
// the summary and fields of the frame being decoded, and changes the phase when the frame fits. An
// initiate frame replaces whatever went before through Start, so a transfer that was broken off
// needs no cleaning up.
struct SdoConversation::Transfer {
    Phase phase = Phase::kIdle;
    std::uint16_t index = 0;
    std::uint8_t subindex = 0;
    // Empty when no size was indicated, which is different from an announced size of 0.
    std::optional<std::uint32_t> size;  // as announced
    bool expedited = false;
    // Counts segments from 1 once the first was seen; the toggle bit due is derived from it.
    unsigned segments = 0;     // segments of a segmented transfer so far
    bool lastSegment = false;  // the segment with c = 1 went
    // Block transfers.
    std::uint8_t blockSize = 0;
    unsigned block = 0;  // the sub-block in progress, from 1
    // The sequence number due next in the sub-block; a deviation is reported and the count goes on
    // from the number received.
    std::uint8_t expectedSequence = 1;
    bool lastInBlock = false;  // a segment with c = 1 is in the sub-block in progress
    std::uint8_t lastSequence = 0;
    // The CRC of a block transfer counts only if both sides offered it, so each side's flag is
    // kept until the end frame.
    bool clientCrc = false;
    bool serverCrc = false;
    std::optional<std::array<std::uint8_t, kSegmentBytes>> finalSegment;  // acked, c = 1
    // Allocated with the first block transfer and then reused, so conversations without block
    // transfers do not pay for the buffer.
    std::unique_ptr<SubBlock> subBlock;
    TransferData data;

    // What Decode works with while it decodes one frame.
    DecodedFrame* out = nullptr;
    // May be null; the entries then have neither names nor types, and values are shown as bytes.
    const eds::EdsFile* names = nullptr;

    // Resets everything that belongs to one transfer. Callers must therefore set flags and sizes
    // after this call and save before it what has to survive. The segment buffer is not touched
    // here; StartSubBlocks clears it when it is needed.
    void Start(Phase next, std::uint16_t newIndex, std::uint8_t newSubindex) {
        phase = next;
        index = newIndex;
        subindex = newSubindex;
        size.reset();
        expedited = false;
        segments = 0;
        lastSegment = false;
        blockSize = 0;
        block = 0;
        expectedSequence = 1;
        lastInBlock = false;
        lastSequence = 0;
        clientCrc = false;
        serverCrc = false;
        finalSegment.reset();
        data = TransferData{};
    }

    // Changes the phase and nothing else; the remaining fields keep their old values until the
    // next Start.
    void End() { phase = Phase::kIdle; }

    const eds::SubObject* Entry(std::uint16_t entryIndex, std::uint8_t entrySubindex) const {
        return names != nullptr ? names->Find(entryIndex, entrySubindex) : nullptr;
    }

    // "0x1018:01 Identity object.Vendor-ID", with the fields index, subindex and name.
    std::string EntryWithFields(std::uint16_t entryIndex, std::uint8_t entrySubindex) {
        AddUnsigned(*out, "index", entryIndex);
        AddUnsigned(*out, "subindex", entrySubindex);
        std::string text = EntryText(entryIndex, entrySubindex);
        if (const eds::SubObject* entry = Entry(entryIndex, entrySubindex)) {
            const std::string name = Utf8Name(names->DisplayName(*entry));
            text += " " + name;
            AddText(*out, "name", name);
        }
        return text;
    }

    std::string TransferEntry() const { return EntryText(index, subindex); }

    // 0 stands for an unknown type: no file, or no such entry in it.
    std::uint16_t DataType(std::uint16_t entryIndex, std::uint8_t entrySubindex) const {
        const eds::SubObject* entry = Entry(entryIndex, entrySubindex);
        return entry != nullptr ? entry->data_type : 0;
    }

    // A frame in the middle of a transfer whose start went unseen. (An initiate's answer
    // names its entry itself: it only gets the field.)
    void NotSeen(const std::string& what) {
        out->summary += what + " (start of the transfer not seen)";
        AddFlag(*out, "transferSeen", false);
    }

    // An answer that names another entry than the request.
    void CheckSameEntry(std::uint16_t answerIndex, std::uint8_t answerSubindex) {
        if (answerIndex != index || answerSubindex != subindex) {
            AddProblem(*out, "answers " + EntryText(answerIndex, answerSubindex) + " where " +
                                 TransferEntry() + " was asked");
        }
    }

    // Compares without correcting: after a mismatch the next frame is still judged by its segment
    // number, so one wrong toggle does not make the following ones look wrong.
    void CheckToggle(unsigned toggle, unsigned expected) {
        if (toggle != expected) {
            AddProblem(*out, "toggle bit not alternated (" + std::to_string(expected) + " due)");
        }
    }

    // The value of `bytes` for the entry: " = 500 (0x01F4)" or ": F4 01" as text, with the
    // field "value" or "data".
    std::string Value(std::uint16_t entryIndex, std::uint8_t entrySubindex,
                      std::span<const std::uint8_t> bytes) {
        const std::uint16_t type = DataType(entryIndex, entrySubindex);
        ShownValue shown = ShowValue(type, bytes);
        if (shown.typed) {
            out->fields.push_back({"value", std::move(shown.value)});
            return " = " + shown.text;
        }
        AddText(*out, "data", shown.text);
        // Bytes that could not be shown as the type may simply have the wrong length, for example
        // one byte for a 16-bit type. A fixed size of 0 skips the check, as there is no length to
        // compare with.
        const std::size_t typeSize = eds::FixedSize(type);
        if (typeSize != 0 && typeSize != bytes.size()) {
            AddProblem(*out, std::string(eds::DataTypeName(type)) + " has " + ByteCount(typeSize));
        }
        return bytes.empty() ? "" : ": " + shown.text;
    }

    // The bytes of an expedited transfer: as many as `s` and `n` say, or, without a size, as
    // many as the entry's type has (4 if unknown).
    std::span<const std::uint8_t> ExpeditedBytes(std::span<const std::uint8_t> frame,
                                                 std::uint16_t entryIndex,
                                                 std::uint8_t entrySubindex) {
        const std::uint8_t byte = frame[0];
        std::size_t count = 4;
        // With a size indicated, bits 2 and 3 hold the number of unused bytes. 0x2B has 2 there,
        // so 2 of the 4 data bytes count; 0x23 has 0, so all 4 do.
        if ((byte & 1) != 0) {
            count = 4 - (byte >> 2 & 3);
            AddUnsigned(*out, "size", count);
            out->summary += ", " + ByteCount(count);
        } else {
            // Without a size the type decides, but it is used only if it fits the four data bytes
            // of the frame.
            const std::size_t typeSize = eds::FixedSize(DataType(entryIndex, entrySubindex));
            if (typeSize >= 1 && typeSize <= 4) {
                count = typeSize;
            }
            out->summary += ", size not indicated";
        }
        return frame.subspan(4, count);
    }

    // The callers pass the flag because its bit differs: bit 0 in segmented transfers, bit 1 in
    // block transfers. Without the flag the size stays empty and DataComplete has nothing to
    // compare.
    void AnnouncedSize(std::span<const std::uint8_t> frame, bool indicated) {
        if (indicated) {
            size = static_cast<std::uint32_t>(LittleEndian(frame.subspan(4, 4)));
            AddUnsigned(*out, "size", *size);
            out->summary += ", " + ByteCount(*size);
        } else {
            out->summary += ", size not indicated";
        }
    }

    // The end of the data: its size against the announced one, and its value when the
    // decoder saw all of it and knows the entry's type.
    void DataComplete() {
        // Skipped when segments went unseen, as the total is then known to be too low and says
        // nothing about the transfer.
        if (size && data.complete && data.total != *size) {
            AddProblem(*out,
                       ByteCount(data.total) + " in all, " + std::to_string(*size) + " announced");
        }
        // A value can be shown only from all of its bytes, so a gap, or more data than is kept,
        // ends it here.
        if (!data.complete || data.total > kValueBytes) {
            return;
        }
        const std::uint16_t type = DataType(index, subindex);
        if (type == 0) {
            return;
        }
        ShownValue shown = ShowValue(type, data.kept);
        if (shown.typed) {
            out->summary += "; value " + shown.text;
            out->fields.push_back({"value", std::move(shown.value)});
        }
    }

    // ---- segmented and expedited transfers

    void InitiateDownload(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        Start(Phase::kDownloadInitiated, entryIndex, entrySubindex);
        out->summary += "initiate download " + EntryWithFields(entryIndex, entrySubindex);
        // Set after Start, which clears it. The server's response looks the same for both kinds,
        // so this flag is what tells later whether the transfer is done.
        expedited = (frame[0] & 2) != 0;
        AddFlag(*out, "expedited", expedited);
        if (expedited) {
            out->summary += ", expedited";
            const auto bytes = ExpeditedBytes(frame, entryIndex, entrySubindex);
            out->summary += Value(entryIndex, entrySubindex, bytes);
        } else {
            out->summary += ", segmented";
            AnnouncedSize(frame, (frame[0] & 1) != 0);
        }
    }

    void InitiateDownloadResponse(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        out->summary += "initiate download response " + EntryWithFields(entryIndex, entrySubindex);
        if (phase != Phase::kDownloadInitiated) {
            // Segments may follow: they are numbered from here.
            AddFlag(*out, "transferSeen", false);
            // The request was not seen, so it is unknown whether it was expedited. Waiting for
            // segments fits both cases: if none come, the next initiate starts over.
            Start(Phase::kDownloadSegments, entryIndex, entrySubindex);
            return;
        }
        CheckSameEntry(entryIndex, entrySubindex);
        // An expedited download has nothing left to send, so the response ends it; otherwise the
        // segments are due.
        if (expedited) {
            out->summary += ", done";
            End();
        } else {
            phase = Phase::kDownloadSegments;
        }
    }

    void DownloadSegment(std::span<const std::uint8_t> frame) {
        const std::uint8_t byte = frame[0];
        const unsigned toggle = byte >> 4 & 1;
        // Bits 1 to 3 count the unused bytes: 0x1B has toggle 1, 5 unused bytes and the last flag,
        // so 2 bytes are data. At most 7 can be unused, so the subtraction below cannot go under
        // 0.
        const std::size_t unused = byte >> 1 & 7;
        const bool last = (byte & 1) != 0;
        const auto bytes = frame.subspan(1, kSegmentBytes - unused);
        // A segment after an initiate whose answer went unseen still belongs to it.
        const bool known =
            phase == Phase::kDownloadSegments || (phase == Phase::kDownloadInitiated && !expedited);
        if (known) {
            phase = Phase::kDownloadSegments;
            ++segments;
            out->summary +=
                "segment " + std::to_string(segments) + " of the download of " + TransferEntry();
            AddUnsigned(*out, "segment", segments);
        } else {
            NotSeen("download segment");
        }
        // Runs for unseen transfers too: toggle, length and bytes can be read from the frame
        // alone. The checks after it need the history.
        SegmentDetails(toggle, last, bytes);
        if (known) {
            // The first segment has toggle 0, the second 1, and so on.
            CheckToggle(toggle, (segments - 1) & 1);
            data.Append(bytes);
            if (last) {
                // The data is complete, but the transfer is not over: the server's response is
                // still due and ends it.
                lastSegment = true;
                DataComplete();
            }
        }
    }

    void DownloadSegmentResponse(std::uint8_t byte) {
        const unsigned toggle = byte >> 4 & 1;
        // With no segment sent yet there is nothing to answer, and segments - 1 below would wrap
        // around.
        if (phase != Phase::kDownloadSegments || segments == 0) {
            NotSeen("download segment response");
            out->summary += ", toggle " + std::to_string(toggle);
            AddUnsigned(*out, "toggle", toggle);
            return;
        }
        out->summary += "response to segment " + std::to_string(segments) + " of the download of " +
                        TransferEntry() + ", toggle " + std::to_string(toggle);
        AddUnsigned(*out, "segment", segments);
        AddUnsigned(*out, "toggle", toggle);
        // The response repeats the toggle of its segment, so the same count applies to both.
        CheckToggle(toggle, (segments - 1) & 1);
        if (lastSegment) {
            out->summary += ", done";
            End();
        }
    }

    void InitiateUpload(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        // No data yet; the entry is kept so that the server's answer can be compared with it.
        Start(Phase::kUploadInitiated, entryIndex, entrySubindex);
        out->summary += "initiate upload " + EntryWithFields(entryIndex, entrySubindex);
    }

    void InitiateUploadResponse(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        out->summary += "initiate upload response " + EntryWithFields(entryIndex, entrySubindex);
        // The server may answer a block upload with a plain one, for example for a value within
        // the client's switch threshold. Remembered here because the phase changes before the note
        // is added.
        const bool switched = phase == Phase::kBlockUploadInitiated;
        if (phase == Phase::kUploadInitiated || switched) {
            // Has to come before Start below, which overwrites the requested entry with the one in
            // the answer.
            CheckSameEntry(entryIndex, entrySubindex);
        } else {
            AddFlag(*out, "transferSeen", false);
        }
        const bool isExpedited = (frame[0] & 2) != 0;
        AddFlag(*out, "expedited", isExpedited);
        if (isExpedited) {
            out->summary += ", expedited";
            const auto bytes = ExpeditedBytes(frame, entryIndex, entrySubindex);
            out->summary += Value(entryIndex, entrySubindex, bytes);
            End();
        } else {
            // Must precede AnnouncedSize, since it would clear the size stored there.
            Start(Phase::kUploadSegments, entryIndex, entrySubindex);
            out->summary += ", segmented";
            AnnouncedSize(frame, (frame[0] & 1) != 0);
        }
        if (switched) {
            out->summary += " (the server answers a block upload with a plain one)";
        }
    }

    void UploadSegmentRequest(std::uint8_t byte) {
        const unsigned toggle = byte >> 4 & 1;
        if (phase != Phase::kUploadSegments) {
            NotSeen("upload segment request");
            out->summary += ", toggle " + std::to_string(toggle);
            AddUnsigned(*out, "toggle", toggle);
            return;
        }
        // The count goes up when the segment arrives, not with the request, so the request is for
        // the next one. A repeated request therefore names the same segment again.
        const unsigned number = segments + 1;
        out->summary += "request for segment " + std::to_string(number) + " of the upload of " +
                        TransferEntry() + ", toggle " + std::to_string(toggle);
        AddUnsigned(*out, "segment", number);
        AddUnsigned(*out, "toggle", toggle);
        CheckToggle(toggle, (number - 1) & 1);
    }

    // Mirrors DownloadSegment, with one difference: the server's last segment is the final frame
    // of an upload, so the transfer ends here without waiting for an answer.
    void UploadSegment(std::span<const std::uint8_t> frame) {
        const std::uint8_t byte = frame[0];
        const unsigned toggle = byte >> 4 & 1;
        const std::size_t unused = byte >> 1 & 7;
        const bool last = (byte & 1) != 0;
        const auto bytes = frame.subspan(1, kSegmentBytes - unused);
        const bool known = phase == Phase::kUploadSegments;
        if (known) {
            ++segments;
            out->summary +=
                "segment " + std::to_string(segments) + " of the upload of " + TransferEntry();
            AddUnsigned(*out, "segment", segments);
        } else {
            NotSeen("upload segment");
        }
        SegmentDetails(toggle, last, bytes);
        if (known) {
            CheckToggle(toggle, (segments - 1) & 1);
            data.Append(bytes);
            if (last) {
                DataComplete();
                End();
            }
        }
    }

    // ", toggle 0, last, 6 bytes: 53 69 6D 20 49 2F"
    void SegmentDetails(unsigned toggle, bool last, std::span<const std::uint8_t> bytes) {
        out->summary += ", toggle " + std::to_string(toggle);
        if (last) {
            out->summary += ", last";
        }
        out->summary +=
            ", " + ByteCount(bytes.size()) + (bytes.empty() ? "" : ": " + HexBytes(bytes));
        AddUnsigned(*out, "toggle", toggle);
        AddFlag(*out, "last", last);
        AddText(*out, "data", HexBytes(bytes));
    }

    // Either side can abort at any time, so the phase is not looked at and any transfer in
    // progress is dropped. 80 18 10 01 00 00 02 06 aborts entry 0x1018:01 with code 0x06020000.
    void Abort(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        const auto code = static_cast<std::uint32_t>(LittleEndian(frame.subspan(4, 4)));
        const std::string text = AbortCodeText(code);
        out->summary +=
            "abort " + Hex(code, 8) + " (" + (text.empty() ? "unknown code" : text) + ") for ";
        out->summary += EntryWithFields(entryIndex, entrySubindex);
        AddUnsigned(*out, "abortCode", code);
        AddText(*out, "abortText", text);
        End();
    }

    // ---- block transfers

    // The block size of an initiate answer or an ack, checked.
    void BlockSize(std::uint8_t newSize) {
        blockSize = newSize;
        AddUnsigned(*out, "blockSize", newSize);
        // The odd value is stored all the same; IsSubBlockSegment then falls back to the largest
        // size allowed.
        if (newSize == 0 || newSize > kMaxBlockSize) {
            AddProblem(*out, "block sizes are 1..127");
        }
    }

    // The caller chooses which side's flag is set; BlockEnd needs both of them.
    void Crc(bool supported, bool& side) {
        side = supported;
        AddFlag(*out, "crcSupported", supported);
        out->summary += supported ? ", CRC" : ", no CRC";
    }

    void InitiateBlockDownload(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        Start(Phase::kBlockDownloadInitiated, entryIndex, entrySubindex);
        out->summary += "initiate block download " + EntryWithFields(entryIndex, entrySubindex);
        // In block transfers bit 1 indicates the size and bit 2 the CRC, unlike the segmented
        // initiate, where bit 1 means expedited.
        AnnouncedSize(frame, (frame[0] & 2) != 0);
        Crc((frame[0] & 4) != 0, clientCrc);
    }

    void InitiateBlockDownloadResponse(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        out->summary +=
            "initiate block download response " + EntryWithFields(entryIndex, entrySubindex);
        // A known transfer is not started anew here, which keeps the client's size and CRC flag
        // from the request.
        if (phase == Phase::kBlockDownloadInitiated) {
            CheckSameEntry(entryIndex, entrySubindex);
        } else {
            AddFlag(*out, "transferSeen", false);
            Start(Phase::kBlockDownloadInitiated, entryIndex, entrySubindex);
            // The request was missed, so the transfer counts as incomplete; at its end neither the
            // size nor the CRC is checked, and no value is shown.
            data.complete = false;
        }
        out->summary += ", block size " + std::to_string(frame[4]);
        BlockSize(frame[4]);
        Crc((frame[0] & 4) != 0, serverCrc);
        // From here on the client's frames are read as segments by sequence number and no longer
        // as commands.
        StartSubBlocks(Phase::kBlockDownloadSubBlock);
    }

    void InitiateBlockUpload(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        Start(Phase::kBlockUploadInitiated, entryIndex, entrySubindex);
        out->summary += "initiate block upload " + EntryWithFields(entryIndex, entrySubindex) +
                        ", block size " + std::to_string(frame[4]);
        // For an upload the client sets the block size, as it is the side that receives and
        // acknowledges.
        BlockSize(frame[4]);
        Crc((frame[0] & 4) != 0, clientCrc);
        // A threshold of 0 means that the client does not offer a change to the plain protocol, so
        // the summary leaves it out.
        const std::uint8_t threshold = frame[5];
        AddUnsigned(*out, "protocolSwitchThreshold", threshold);
        if (threshold != 0) {
            out->summary += ", a plain upload for up to " + ByteCount(threshold);
        }
    }

    void InitiateBlockUploadResponse(std::span<const std::uint8_t> frame) {
        const auto entryIndex = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        const std::uint8_t entrySubindex = frame[3];
        out->summary +=
            "initiate block upload response " + EntryWithFields(entryIndex, entrySubindex);
        // Both came with the client's request and would be lost in Start, so they are saved here
        // and put back after it.
        const std::uint8_t requestedSize = blockSize;
        const bool clientAsked = clientCrc;
        if (phase == Phase::kBlockUploadInitiated) {
            CheckSameEntry(entryIndex, entrySubindex);
            Start(Phase::kBlockUploadResponded, entryIndex, entrySubindex);
            blockSize = requestedSize;
            clientCrc = clientAsked;
        } else {
            AddFlag(*out, "transferSeen", false);
            Start(Phase::kBlockUploadResponded, entryIndex, entrySubindex);
            data.complete = false;
        }
        AnnouncedSize(frame, (frame[0] & 2) != 0);
        Crc((frame[0] & 4) != 0, serverCrc);
    }

    void StartBlockUpload() {
        if (phase != Phase::kBlockUploadResponded) {
            NotSeen("start block upload");
            return;
        }
        out->summary += "start of the block upload of " + TransferEntry();
        // The server's segments follow right after this frame; before it, its frames are still
        // read as commands.
        StartSubBlocks(Phase::kBlockUploadSubBlock);
    }

    // Common entry into the segment phase for both directions. The block size must already be
    // known, as IsSubBlockSegment takes its limit from it.
    void StartSubBlocks(Phase next) {
        phase = next;
        block = 1;
        expectedSequence = 1;
        lastInBlock = false;
        if (!subBlock) {
            subBlock = std::make_unique<SubBlock>();
        }
        subBlock->Clear();
    }

    // Tells the direction from the phase, so it must be called before the phase leaves the block
    // transfer. Any phase not listed gives "upload".
    const char* BlockWord() const {
        return phase == Phase::kBlockDownloadSubBlock || phase == Phase::kBlockDownloadEnd ||
                       phase == Phase::kBlockDownloadEnded
                   ? "download"
                   : "upload";
    }

    // Whether a frame of this direction is a segment of the sub-block in progress: the
    // sender's frames are, but for an abort, while their sequence numbers fit the block.
    bool IsSubBlockSegment(bool fromServer, std::uint8_t byte) const {
        // Segments have no command specifier, so the phase and the direction decide: 0x01 is
        // segment 1 here, but a last download segment elsewhere.
        const bool sender = (phase == Phase::kBlockDownloadSubBlock && !fromServer) ||
                            (phase == Phase::kBlockUploadSubBlock && fromServer);
        // 0x80 would be the last segment with number 0, which does not exist, so it can be read as
        // an abort without ambiguity.
        if (!sender || byte == 0x80) {
            return false;
        }
        const unsigned sequence = byte & 0x7F;
        // A number beyond the block size cannot be a segment and is read as a command. With a
        // block size of 32, 0x40 from a downloading client would be segment 64, so it is taken as
        // the start of an upload.
        const unsigned limit =
            blockSize >= 1 && blockSize <= kMaxBlockSize ? blockSize : kMaxBlockSize;
        return sequence >= 1 && sequence <= limit;
    }

    void SubBlockSegment(std::span<const std::uint8_t> frame) {
        const std::uint8_t sequence = frame[0] & 0x7F;
        const bool last = (frame[0] & 0x80) != 0;
        // Always takes all 7 bytes: how many of the last segment count is told only by the end
        // frame.
        const auto bytes = frame.subspan(1, kSegmentBytes);
        out->summary += "sub-block " + std::to_string(block) + " segment " +
                        std::to_string(sequence) + " of the block " + BlockWord() + " of " +
                        TransferEntry();
        if (last) {
            out->summary += ", last";
        }
        out->summary += ": " + HexBytes(bytes);
        AddUnsigned(*out, "block", block);
        AddUnsigned(*out, "sequence", sequence);
        AddFlag(*out, "last", last);
        AddText(*out, "data", HexBytes(bytes));
        if (sequence != expectedSequence) {
            AddProblem(*out, "sequence number " + std::to_string(expectedSequence) + " due");
        }
        // Goes on from the number received, so one lost frame is reported once and not again for
        // each segment after it.
        expectedSequence = static_cast<std::uint8_t>(sequence + 1);
        // Only stored for now. The bytes join the data when the ack confirms them, because
        // segments the receiver did not accept are sent again and would otherwise count twice.
        std::copy(bytes.begin(), bytes.end(), subBlock->segments[sequence].begin());
        subBlock->seen[sequence] = true;
        subBlock->highest = std::max(subBlock->highest, sequence);
        if (last) {
            lastInBlock = true;
            lastSequence = sequence;
        }
    }

    // Shared by both directions; the caller passes the phase it expects and the one that follows
    // the last ack. Byte 1 is the last segment received in order, byte 2 the size of the next
    // block.
    void BlockAck(std::span<const std::uint8_t> frame, Phase subBlockPhase, Phase endPhase) {
        const std::uint8_t acked = frame[1];
        if (phase != subBlockPhase) {
            NotSeen(subBlockPhase == Phase::kBlockDownloadSubBlock ? "block download ack"
                                                                   : "block upload ack");
            out->summary += ": up to sequence " + std::to_string(acked) + ", next block size " +
                            std::to_string(frame[2]);
            AddUnsigned(*out, "ackSequence", acked);
            AddUnsigned(*out, "blockSize", frame[2]);
            return;
        }
        out->summary += "ack of sub-block " + std::to_string(block) + " of the block " +
                        BlockWord() + " of " + TransferEntry() + ": up to sequence " +
                        std::to_string(acked);
        AddUnsigned(*out, "block", block);
        AddUnsigned(*out, "ackSequence", acked);
        // The ack byte could be up to 255, but the arrays end at 127.
        const unsigned limit = std::min<unsigned>(acked, kMaxBlockSize);
        for (unsigned sequence = 1; sequence <= limit; ++sequence) {
            if (!subBlock->seen[sequence]) {
                // The receiver has a segment that was not seen here, so size, CRC and value can no
                // longer be judged.
                data.complete = false;
                continue;
            }
            // Held back, since its unused bytes are not known yet; appending all 7 would spoil the
            // length and the CRC.
            if (lastInBlock && sequence == lastSequence) {
                finalSegment = subBlock->segments[sequence];
            } else {
                data.Append(subBlock->segments[sequence]);
            }
        }
        // With segments 1 to 4 sent and an ack of 2, segments 1 and 2 are appended, and the sender
        // repeats 3 and 4 as the first ones of the next sub-block.
        if (acked < subBlock->highest) {
            out->summary += ", segments after " + std::to_string(acked) + " again";
        }
        // The last segment must also be acknowledged; if it was sent but not accepted, it comes
        // again in another sub-block.
        if (lastInBlock && acked >= lastSequence) {
            out->summary += ", all data received";
            phase = endPhase;
            return;
        }
        out->summary += ", next block size " + std::to_string(frame[2]);
        BlockSize(frame[2]);
        // Numbers start again at 1 in each sub-block. The last flag goes too, because a last
        // segment that has to be repeated will arrive with a new number.
        ++block;
        expectedSequence = 1;
        lastInBlock = false;
        finalSegment.reset();
        subBlock->Clear();
    }

    void BlockEnd(std::span<const std::uint8_t> frame, Phase endPhase, Phase endedPhase) {
        // 0xD5 has 5 in bits 2 to 4, so 2 of the 7 bytes in the last segment are data.
        const std::size_t unused = frame[0] >> 2 & 7;
        const auto crc = static_cast<std::uint16_t>(LittleEndian(frame.subspan(1, 2)));
        AddUnsigned(*out, "unusedBytes", unused);
        AddUnsigned(*out, "crc", crc);
        const std::string endText =
            ", " + ByteCount(unused) + " unused in the last segment, CRC " + Hex(crc, 4);
        if (phase != endPhase) {
            NotSeen(endPhase == Phase::kBlockDownloadEnd ? "end block download"
                                                         : "end block upload");
            out->summary += endText;
            return;
        }
        out->summary +=
            "end of the block " + std::string(BlockWord()) + " of " + TransferEntry() + endText;
        if (finalSegment) {
            // The missing piece goes in before the CRC comparison and DataComplete below, as both
            // work on the whole data.
            data.Append(std::span<const std::uint8_t>(*finalSegment).first(kSegmentBytes - unused));
        } else {
            data.complete = false;
        }
        // Tested first: if one side did not offer the CRC, the number in the frame means nothing
        // and must not be reported as a mismatch.
        if (!clientCrc || !serverCrc) {
            out->summary += " (not used)";
        } else if (!data.complete) {
            // The CRC over data with gaps would differ in any case, so no verdict is given and the
            // crcMatches field is left out.
            out->summary += " (not checked: frames of the transfer went unseen)";
        } else if (data.crc == crc) {
            out->summary += " (matches the data)";
            AddFlag(*out, "crcMatches", true);
        } else {
            AddFlag(*out, "crcMatches", false);
            AddProblem(*out, "the data gives CRC " + Hex(data.crc, 4));
        }
        DataComplete();
        // The transfer stays open until the other side has confirmed the end.
        phase = endedPhase;
    }

    // Sent by the receiver of the data: the server after a download, the client after an upload.
    // It closes the transfer.
    void BlockEndResponse(Phase endedPhase) {
        if (phase != endedPhase) {
            NotSeen(endedPhase == Phase::kBlockDownloadEnded ? "block download end response"
                                                             : "block upload end response");
            return;
        }
        out->summary += "end of the block " + std::string(BlockWord()) + " of " + TransferEntry() +
                        " confirmed, done";
        End();
    }

    void Unknown(std::uint8_t byte, std::span<const std::uint8_t> frame) {
        // The phase is left alone, so a stray frame does not break the tracking of a transfer in
        // progress.
        out->summary += "unknown command " + Hex(byte, 2) + ": " + HexBytes(frame.subspan(1));
        AddProblem(*out, "CiA 301 defines no such SDO command here");
    }

    void DecodeClient(std::span<const std::uint8_t> frame) {
        const std::uint8_t byte = frame[0];
        // Same split as in CommandName for the client; the two must be kept in step, or the
        // "command" field and the summary disagree. The handlers read fixed offsets and rely on
        // the 8 bytes that Decode has checked.
        switch (byte >> 5) {
            case 0:
                return DownloadSegment(frame);
            case 1:
                return InitiateDownload(frame);
            case 2:
                return InitiateUpload(frame);
            case 3:
                return UploadSegmentRequest(byte);
            case 4:
                return Abort(frame);
            case 5:
                switch (byte & 3) {
                    case 0:
                        return InitiateBlockUpload(frame);
                    case 1:
                        return BlockEndResponse(Phase::kBlockUploadEnded);
                    case 2:
                        // In an upload the client receives, so its ack belongs to the upload
                        // phases; the server's ack below uses the download ones.
                        return BlockAck(frame, Phase::kBlockUploadSubBlock, Phase::kBlockUploadEnd);
                    default:
                        return StartBlockUpload();
                }
            case 6:
                if ((byte & 1) == 0) {
                    return InitiateBlockDownload(frame);
                }
                return BlockEnd(frame, Phase::kBlockDownloadEnd, Phase::kBlockDownloadEnded);
            default:
                return Unknown(byte, frame);
        }
    }

    // The same specifiers as for the client with other meanings: 0 is a segment of an upload here,
    // and of a download there.
    void DecodeServer(std::span<const std::uint8_t> frame) {
        const std::uint8_t byte = frame[0];
        switch (byte >> 5) {
            case 0:
                return UploadSegment(frame);
            case 1:
                return DownloadSegmentResponse(byte);
            case 2:
                return InitiateUploadResponse(frame);
            case 3:
                return InitiateDownloadResponse(frame);
            case 4:
                return Abort(frame);
            case 5:
                switch (byte & 3) {
                    case 0:
                        return InitiateBlockDownloadResponse(frame);
                    case 1:
                        return BlockEndResponse(Phase::kBlockDownloadEnded);
                    case 2:
                        return BlockAck(frame, Phase::kBlockDownloadSubBlock,
                                        Phase::kBlockDownloadEnd);
                    default:
                        return Unknown(byte, frame);
                }
            case 6:
                if ((byte & 1) == 0) {
                    return InitiateBlockUploadResponse(frame);
                }
                return BlockEnd(frame, Phase::kBlockUploadEnd, Phase::kBlockUploadEnded);
            default:
                return Unknown(byte, frame);
        }
    }
};

// The Transfer exists from the start and is reused for each transfer, so Decode can use it without
// a check.
SdoConversation::SdoConversation() : transfer_(std::make_unique<Transfer>()) {}
// Defaulted here and not in the class, because destroying the owned Transfer needs its full
// definition.
SdoConversation::~SdoConversation() = default;
// Moving hands the Transfer over. The conversation moved from has none left and must be assigned a
// new one before it decodes again.
SdoConversation::SdoConversation(SdoConversation&&) noexcept = default;
SdoConversation& SdoConversation::operator=(SdoConversation&&) noexcept = default;

DecodedFrame SdoConversation::Decode(const BusFrame& frame, std::uint8_t node, bool fromServer,
                                     const eds::EdsFile* names) {
    // Has no effect on the transfer in progress: SDO does not use remote frames, so one says
    // nothing about its state.
    if (frame.remote) {
        DecodedFrame decoded = UnexpectedRemote(frame, Service::kSdo, "SDO");
        decoded.node = node;
        return decoded;
    }
    DecodedFrame decoded;
    decoded.service = Service::kSdo;
    decoded.node = node;
    decoded.summary =
        (fromServer ? "SDO from node " : "SDO to node ") + std::to_string(node) + ": ";
    AddText(decoded, "direction", fromServer ? "server to client" : "client to server");
    const auto bytes = Payload(frame);
    if (bytes.empty()) {
        decoded.summary += "no data";
        AddProblem(decoded, "SDO frames have 8 bytes");
        return decoded;
    }
    Transfer& transfer = *transfer_;
    // Asked before the command is named, because within a sub-block the first byte is a sequence
    // number and CommandName would misread it.
    const bool segment = transfer.IsSubBlockSegment(fromServer, bytes[0]);
    const char* command = segment ? (fromServer ? "block upload segment" : "block download segment")
                                  : CommandName(fromServer, bytes[0]);
    AddText(decoded, "command", command != nullptr ? command : "unknown");
    AddUnsigned(decoded, "commandByte", bytes[0]);
    // The handlers read up to the eighth byte, so shorter frames stop here. They are described but
    // do not advance the transfer.
    if (bytes.size() < 8) {
        decoded.summary += command != nullptr ? command : "unknown command " + Hex(bytes[0], 2);
        decoded.summary += ": " + HexBytes(bytes.subspan(1));
        AddProblem(decoded, "too short: " + ByteCount(bytes.size()) + ", SDO frames have 8");
        return decoded;
    }
    // Lent to the handlers for this one frame, so they need not pass the result and the file
    // through each call.
    transfer.out = &decoded;
    transfer.names = names;
    if (segment) {
        transfer.SubBlockSegment(bytes);
    } else if (fromServer) {
        transfer.DecodeServer(bytes);
    } else {
        transfer.DecodeClient(bytes);
    }
    // Both pointers are valid for this call only: the result is a local variable and the file
    // belongs to the caller. Clearing them keeps stale pointers out of the state that lives on.
    transfer.out = nullptr;
    transfer.names = nullptr;
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
