#include "canopen/sdo_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bridge_link.h"
#include "tavikcan/open_driver/results.h"

namespace tavikcan::open_driver::canopen {

namespace {

constexpr std::uint32_t kAbortToggle = 0x05030000u;
constexpr std::uint32_t kAbortTimeout = TAVIKCAN_SDO_ABORT_TIMEOUT;
constexpr std::uint32_t kAbortCommand = 0x05040001u;
constexpr std::uint32_t kAbortBlockSize = 0x05040002u;
constexpr std::uint32_t kAbortSequence = 0x05040003u;
constexpr std::uint32_t kAbortCrc = 0x05040004u;
constexpr std::uint32_t kAbortLengthMismatch = 0x06070010u;
constexpr std::uint32_t kAbortLengthTooHigh = TAVIKCAN_SDO_ABORT_LENGTH_TOO_HIGH;
constexpr std::uint32_t kAbortCancelled = TAVIKCAN_SDO_ABORT_CANCELLED;

constexpr std::uint8_t kBlockSize = 127;

// Every loop of a transfer either moves it on or ends it. A round (a segment and its
// answer, a sub-block and its acknowledgement) that moves no data is a stall; a sound
// node causes none, a lost frame one now and then. This many stalls in a row end the
// transfer with an abort to the node. Since each round waits at most one SDO time-out
// per frame, this bounds the whole transfer (README, "Bounds of a transfer").
// The abort names what went wrong: 0x05040003 when the node's sequence numbers never
// line up (block upload), 0x05040000 "protocol timed out" when its frames are sound but
// carry the transfer no further (empty segments, blocks acknowledged with 0 segments).
constexpr int kStallLimit = TAVIKCAN_SDO_STALL_LIMIT;
// Frames of one upload sub-block that may come without its end: 127 segments and as many
// repeats of them. Past that the node's sequence numbers never reach the end.
constexpr int kSubBlockFrameLimit = 2 * kBlockSize;

std::uint32_t ReadLe32(const SdoData& f) {
    return static_cast<std::uint32_t>(f[4]) | static_cast<std::uint32_t>(f[5]) << 8 |
           static_cast<std::uint32_t>(f[6]) << 16 | static_cast<std::uint32_t>(f[7]) << 24;
}

// The outcome of a transfer: either the link failed (`call` other than success) or the
// transfer ended with `code`/`abort`/`size`.
struct Outcome {
    std::int32_t call = TAVIKCAN_RESULT_SUCCESS;
    std::int32_t code = TAVIKCAN_RESULT_SUCCESS;
    std::uint32_t abort = 0;
    std::uint32_t size = 0;
    bool fallBack = false;  // block transfer refused: retry with the plain protocol
};

Outcome LinkFailure(std::int32_t call) {
    Outcome o;
    o.call = call;
    return o;
}

Outcome Ended(std::int32_t code, std::uint32_t abort, std::uint32_t size) {
    Outcome o;
    o.code = code;
    o.abort = abort;
    o.size = size;
    return o;
}

class Transfer {
  public:
    explicit Transfer(const SdoRequest& request) : r_(request) {}

    CanFrame ToNode(const SdoData& data) const {
        CanFrame frame;
        frame.id = 0x600u + r_.node;
        frame.dlc = 8;
        frame.data = data;
        return frame;
    }

    std::int32_t Send(const SdoData& data) {
        return r_.link.SendFrame(ToNode(data), r_.sendTimeout);
    }

    // A whole sub-block in one write.
    std::int32_t Send(const CanFrame* frames, std::size_t count) {
        return r_.link.SendFrames(frames, count, r_.sendTimeout);
    }

    SdoData Request(std::uint8_t command) const {
        SdoData d{};
        d[0] = command;
        d[1] = static_cast<std::uint8_t>(r_.index & 0xFF);
        d[2] = static_cast<std::uint8_t>(r_.index >> 8);
        d[3] = r_.subIndex;
        return d;
    }

    bool NamesObject(const SdoData& f) const {
        return f[1] == (r_.index & 0xFF) && f[2] == (r_.index >> 8) && f[3] == r_.subIndex;
    }

    // Tells the node that the transfer ends here, and reports why. A link that fails
    // while the abort goes out is the more important news.
    Outcome AbortWith(std::uint32_t code, std::int32_t resultCode, std::uint32_t size) {
        SdoData d = Request(0x80);
        d[4] = static_cast<std::uint8_t>(code);
        d[5] = static_cast<std::uint8_t>(code >> 8);
        d[6] = static_cast<std::uint8_t>(code >> 16);
        d[7] = static_cast<std::uint8_t>(code >> 24);
        std::int32_t sent = Send(d);
        if (sent != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        return Ended(resultCode, code, size);
    }

    enum class Got { kFrame, kTimeout, kDown, kCancelled };

    Got Receive(SdoData& f) { return Receive(f, r_.responseTimeout); }

    Got Receive(SdoData& f, std::chrono::milliseconds timeout) {
        switch (r_.mailbox.Next(timeout, r_.link, f)) {
            case SdoMailbox::Wait::kFrame:
                return Got::kFrame;
            case SdoMailbox::Wait::kTimeout:
                return Got::kTimeout;
            case SdoMailbox::Wait::kCancelled:
                return Got::kCancelled;
            default:
                return Got::kDown;
        }
    }

    // The node did not answer in time, the host cancelled the transfer, or the link went
    // down while we waited. A cancelled transfer ends with the general error abort: the
    // protocol has no code for a client that gave up, and a time-out (0x05040000) it
    // was not.
    Outcome NoAnswer(Got got, std::uint32_t size) {
        switch (got) {
            case Got::kDown:
                return LinkFailure(r_.link.DownResult());
            case Got::kCancelled:
                return AbortWith(kAbortCancelled, TAVIKCAN_RESULT_CANCELLED, size);
            default:
                return AbortWith(kAbortTimeout, TAVIKCAN_RESULT_TIMEOUT, size);
        }
    }

    // Waits for the answer to an initiate request: the first frame that names this
    // object. Frames naming another object are answers to an earlier, given-up
    // transfer and are skipped, but they do not extend the wait: the answer must come
    // within one time-out of the first of them, else it is a time-out (a node that
    // keeps sending them would hold the transfer for ever otherwise). Only a skipped
    // frame reads the clock; the usual answer comes first.
    Got ReceiveInitiate(SdoData& f) {
        Got got = Receive(f);
        if (got != Got::kFrame || NamesObject(f)) {
            return got;
        }
        const auto deadline = std::chrono::steady_clock::now() + r_.responseTimeout;
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return Got::kTimeout;
            }
            got = Receive(f, std::chrono::ceil<std::chrono::milliseconds>(left));
            if (got != Got::kFrame || NamesObject(f)) {
                return got;
            }
        }
    }

    const SdoRequest& r_;
};

bool IsAbort(const SdoData& f) {
    return f[0] == 0x80;
}

// ---- Upload ------------------------------------------------------------------------

Outcome UploadSegments(Transfer& t, std::uint8_t* buffer, std::uint32_t capacity, bool sized,
                       std::uint32_t total) {
    if (sized) {
        t.r_.progress.Total(total);
    }
    if (sized && total > capacity) {
        return t.AbortWith(kAbortLengthTooHigh, TAVIKCAN_RESULT_BUFFER_OVERRUN, 0);
    }
    std::uint32_t received = 0;
    std::uint8_t toggle = 0;
    int stalls = 0;  // segments in a row that carried no data
    for (;;) {
        SdoData request{};
        request[0] = static_cast<std::uint8_t>(0x60 | toggle << 4);
        std::int32_t sent = t.Send(request);
        if (sent != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        SdoData f;
        Transfer::Got got = t.Receive(f);
        if (got != Transfer::Got::kFrame) {
            return t.NoAnswer(got, received);
        }
        if (IsAbort(f)) {
            return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), received);
        }
        if ((f[0] & 0xE0) != 0x00) {
            return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, received);
        }
        if (((f[0] >> 4) & 1) != toggle) {
            return t.AbortWith(kAbortToggle, TAVIKCAN_RESULT_PROTOCOL_ERROR, received);
        }
        const std::uint32_t length = 7u - ((f[0] >> 1) & 7u);
        const bool last = (f[0] & 1) != 0;
        if (received + length > capacity) {
            std::uint32_t fits = capacity - received;
            std::memcpy(buffer + received, f.data() + 1, fits);
            received += fits;
            if (last) {
                return Ended(TAVIKCAN_RESULT_BUFFER_OVERRUN, kAbortLengthTooHigh, received);
            }
            return t.AbortWith(kAbortLengthTooHigh, TAVIKCAN_RESULT_BUFFER_OVERRUN, received);
        }
        std::memcpy(buffer + received, f.data() + 1, length);
        received += length;
        t.r_.progress.Done(received);
        if (last) {
            if (sized && received != total) {
                return Ended(TAVIKCAN_RESULT_PROTOCOL_ERROR, kAbortLengthMismatch, received);
            }
            return Ended(TAVIKCAN_RESULT_SUCCESS, 0, received);
        }
        if (sized && received >= total) {
            return t.AbortWith(kAbortLengthMismatch, TAVIKCAN_RESULT_PROTOCOL_ERROR, received);
        }
        stalls = length == 0 ? stalls + 1 : 0;
        if (stalls >= kStallLimit) {
            return t.AbortWith(kAbortTimeout, TAVIKCAN_RESULT_PROTOCOL_ERROR, received);
        }
        toggle ^= 1;
    }
}

// Continues a plain upload from the node's initiate response `f`.
Outcome UploadFromInitiate(Transfer& t, const SdoData& f, std::uint8_t* buffer,
                           std::uint32_t capacity) {
    if ((f[0] & 0xE0) != 0x40) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const bool expedited = (f[0] & 0x02) != 0;
    const bool sized = (f[0] & 0x01) != 0;
    if (expedited) {
        const std::uint32_t length = sized ? 4u - ((f[0] >> 2) & 3u) : 4u;
        const std::uint32_t placed = std::min(length, capacity);
        std::memcpy(buffer, f.data() + 4, placed);
        if (length > capacity) {
            return Ended(TAVIKCAN_RESULT_BUFFER_OVERRUN, kAbortLengthTooHigh, placed);
        }
        return Ended(TAVIKCAN_RESULT_SUCCESS, 0, length);
    }
    return UploadSegments(t, buffer, capacity, sized, sized ? ReadLe32(f) : 0);
}

Outcome UploadPlain(Transfer& t, std::uint8_t* buffer, std::uint32_t capacity) {
    std::int32_t sent = t.Send(t.Request(0x40));
    if (sent != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    SdoData f;
    Transfer::Got got = t.ReceiveInitiate(f);
    if (got != Transfer::Got::kFrame) {
        return t.NoAnswer(got, 0);
    }
    if (IsAbort(f)) {
        return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
    }
    return UploadFromInitiate(t, f, buffer, capacity);
}

Outcome UploadBlock(Transfer& t, std::uint8_t* buffer, std::uint32_t capacity) {
    SdoData request = t.Request(0xA4);  // initiate, client supports CRC
    request[4] = kBlockSize;
    // Protocol switch threshold: a small object may come back the plain way.
    request[5] = static_cast<std::uint8_t>(std::min<std::uint32_t>(t.r_.blockMinimum, 255));
    std::int32_t sent = t.Send(request);
    if (sent != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    SdoData f;
    Transfer::Got got = t.ReceiveInitiate(f);
    if (got != Transfer::Got::kFrame) {
        Outcome o = t.NoAnswer(got, 0);
        o.fallBack = got == Transfer::Got::kTimeout;  // a node that ignores block requests
        return o;
    }
    if (IsAbort(f)) {
        Outcome o = Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
        o.fallBack = o.abort == kAbortCommand;
        return o;
    }
    if ((f[0] & 0xE0) == 0x40) {
        return UploadFromInitiate(t, f, buffer, capacity);  // the node switched protocol
    }
    if ((f[0] & 0xE1) != 0xC0) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const bool serverCrc = (f[0] & 0x04) != 0;
    const bool sized = (f[0] & 0x02) != 0;
    const std::uint32_t total = sized ? ReadLe32(f) : 0;
    if (sized) {
        t.r_.progress.Total(total);
    }
    if (sized && total > capacity) {
        return t.AbortWith(kAbortLengthTooHigh, TAVIKCAN_RESULT_BUFFER_OVERRUN, 0);
    }
    SdoData start{};
    start[0] = 0xA3;
    if ((sent = t.Send(start)) != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    std::vector<std::uint8_t> data;
    if (sized) {
        data.reserve(static_cast<std::size_t>(total) + 7);  // total <= capacity, checked above
    }
    bool lastSeen = false;
    int stalls = 0;  // sub-blocks in a row without a segment in order
    while (!lastSeen) {
        std::uint8_t expected = 1;
        bool broken = false;
        int frames = 0;
        for (;;) {
            got = t.Receive(f);
            if (got != Transfer::Got::kFrame) {
                return t.NoAnswer(got, 0);
            }
            if (IsAbort(f)) {
                return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
            }
            const std::uint8_t sequence = f[0] & 0x7F;
            const bool last = (f[0] & 0x80) != 0;
            if (!broken && sequence == expected) {
                data.insert(data.end(), f.begin() + 1, f.end());
                ++expected;
                if (last) {
                    lastSeen = true;
                }
            } else {
                // A lost or repeated segment: acknowledge what came in order and let
                // the node repeat the rest.
                broken = true;
            }
            if (data.size() > static_cast<std::size_t>(capacity) + 7) {
                std::memcpy(buffer, data.data(), capacity);
                return t.AbortWith(kAbortLengthTooHigh, TAVIKCAN_RESULT_BUFFER_OVERRUN, capacity);
            }
            if (last || sequence >= kBlockSize) {
                break;
            }
            if (++frames >= kSubBlockFrameLimit) {
                return t.AbortWith(kAbortSequence, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
            }
        }
        if (broken) {
            lastSeen = false;
        }
        stalls = expected == 1 ? stalls + 1 : 0;
        if (stalls >= kStallLimit) {
            return t.AbortWith(kAbortSequence, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
        }
        SdoData ack{};
        ack[0] = 0xA2;
        ack[1] = static_cast<std::uint8_t>(expected - 1);
        ack[2] = kBlockSize;
        if ((sent = t.Send(ack)) != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        t.r_.progress.Done(static_cast<std::uint32_t>(data.size()));
    }
    got = t.Receive(f);
    if (got != Transfer::Got::kFrame) {
        return t.NoAnswer(got, 0);
    }
    if (IsAbort(f)) {
        return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
    }
    if ((f[0] & 0xE3) != 0xC1) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const std::uint32_t unused = (f[0] >> 2) & 7u;
    if (unused > data.size()) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const std::uint32_t length = static_cast<std::uint32_t>(data.size()) - unused;
    if (sized && length != total) {
        return t.AbortWith(kAbortLengthMismatch, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const std::uint16_t crc = static_cast<std::uint16_t>(f[1] | f[2] << 8);
    if (serverCrc && crc != SdoBlockCrc(data.data(), length)) {
        return t.AbortWith(kAbortCrc, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    if (length > capacity) {
        std::memcpy(buffer, data.data(), capacity);
        return t.AbortWith(kAbortLengthTooHigh, TAVIKCAN_RESULT_BUFFER_OVERRUN, capacity);
    }
    SdoData end{};
    end[0] = 0xA1;
    if ((sent = t.Send(end)) != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    std::memcpy(buffer, data.data(), length);
    return Ended(TAVIKCAN_RESULT_SUCCESS, 0, length);
}

// ---- Download ----------------------------------------------------------------------

// Waits for the initiate answer whose command byte is `expected` (mask 0xE3 applied).
Outcome AwaitInitiateAnswer(Transfer& t, std::uint8_t expected, SdoData& f, bool allowFallBack) {
    Transfer::Got got = t.ReceiveInitiate(f);
    if (got != Transfer::Got::kFrame) {
        Outcome o = t.NoAnswer(got, 0);
        o.fallBack = allowFallBack && got == Transfer::Got::kTimeout;
        return o;
    }
    if (IsAbort(f)) {
        Outcome o = Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
        o.fallBack = allowFallBack && o.abort == kAbortCommand;
        return o;
    }
    if ((f[0] & 0xE3) != expected) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    return Outcome{};
}

bool Failed(const Outcome& o) {
    return o.call != TAVIKCAN_RESULT_SUCCESS || o.code != TAVIKCAN_RESULT_SUCCESS;
}

Outcome DownloadPlain(Transfer& t, const std::uint8_t* data, std::uint32_t size) {
    SdoData f;
    if (size >= 1 && size <= 4) {
        SdoData request = t.Request(static_cast<std::uint8_t>(0x23 | (4 - size) << 2));
        std::memcpy(request.data() + 4, data, size);
        std::int32_t sent = t.Send(request);
        if (sent != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        Outcome o = AwaitInitiateAnswer(t, 0x60, f, false);
        if (Failed(o)) {
            return o;
        }
        return Ended(TAVIKCAN_RESULT_SUCCESS, 0, size);
    }
    SdoData request = t.Request(0x21);
    request[4] = static_cast<std::uint8_t>(size);
    request[5] = static_cast<std::uint8_t>(size >> 8);
    request[6] = static_cast<std::uint8_t>(size >> 16);
    request[7] = static_cast<std::uint8_t>(size >> 24);
    std::int32_t sent = t.Send(request);
    if (sent != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    Outcome o = AwaitInitiateAnswer(t, 0x60, f, false);
    if (Failed(o)) {
        return o;
    }
    std::uint32_t confirmed = 0;
    std::uint8_t toggle = 0;
    for (;;) {
        const std::uint32_t chunk = std::min<std::uint32_t>(7, size - confirmed);
        const bool last = confirmed + chunk >= size;
        SdoData segment{};
        segment[0] = static_cast<std::uint8_t>(toggle << 4 | (7 - chunk) << 1 | (last ? 1 : 0));
        std::memcpy(segment.data() + 1, data + confirmed, chunk);
        if ((sent = t.Send(segment)) != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        Transfer::Got got = t.Receive(f);
        if (got != Transfer::Got::kFrame) {
            return t.NoAnswer(got, confirmed);
        }
        if (IsAbort(f)) {
            return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), confirmed);
        }
        if ((f[0] & 0xEF) != 0x20) {
            return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
        if (((f[0] >> 4) & 1) != toggle) {
            return t.AbortWith(kAbortToggle, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
        confirmed += chunk;
        t.r_.progress.Done(confirmed);
        if (last) {
            return Ended(TAVIKCAN_RESULT_SUCCESS, 0, confirmed);
        }
        toggle ^= 1;
    }
}

Outcome DownloadBlock(Transfer& t, const std::uint8_t* data, std::uint32_t size) {
    SdoData request = t.Request(0xC6);  // initiate, client CRC, size indicated
    request[4] = static_cast<std::uint8_t>(size);
    request[5] = static_cast<std::uint8_t>(size >> 8);
    request[6] = static_cast<std::uint8_t>(size >> 16);
    request[7] = static_cast<std::uint8_t>(size >> 24);
    std::int32_t sent = t.Send(request);
    if (sent != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    SdoData f;
    Transfer::Got got = t.ReceiveInitiate(f);
    if (got != Transfer::Got::kFrame) {
        Outcome o = t.NoAnswer(got, 0);
        o.fallBack = got == Transfer::Got::kTimeout;
        return o;
    }
    if (IsAbort(f)) {
        Outcome o = Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), 0);
        o.fallBack = o.abort == kAbortCommand;
        return o;
    }
    if ((f[0] & 0xE3) != 0xA0) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    const bool serverCrc = (f[0] & 0x04) != 0;
    std::uint8_t blockSize = f[4];
    if (blockSize < 1 || blockSize > 127) {
        return t.AbortWith(kAbortBlockSize, TAVIKCAN_RESULT_PROTOCOL_ERROR, 0);
    }
    std::uint32_t confirmed = 0;
    int stalls = 0;  // sub-blocks in a row acknowledged with 0 segments
    std::array<CanFrame, kBlockSize> subBlock;
    while (confirmed < size) {
        std::uint32_t position = confirmed;
        std::uint8_t segments = 0;
        while (segments < blockSize && position < size) {
            const std::uint32_t chunk = std::min<std::uint32_t>(7, size - position);
            const bool last = position + chunk >= size;
            SdoData segment{};
            segment[0] = static_cast<std::uint8_t>((last ? 0x80 : 0) | (segments + 1));
            std::memcpy(segment.data() + 1, data + position, chunk);
            subBlock[segments] = t.ToNode(segment);
            position += chunk;
            ++segments;
        }
        if ((sent = t.Send(subBlock.data(), segments)) != TAVIKCAN_RESULT_SUCCESS) {
            return LinkFailure(sent);
        }
        got = t.Receive(f);
        if (got != Transfer::Got::kFrame) {
            return t.NoAnswer(got, confirmed);
        }
        if (IsAbort(f)) {
            return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), confirmed);
        }
        if (f[0] != 0xA2) {
            return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
        if (f[1] > segments) {
            return t.AbortWith(kAbortSequence, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
        stalls = f[1] == 0 ? stalls + 1 : 0;
        if (stalls >= kStallLimit) {
            return t.AbortWith(kAbortTimeout, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
        confirmed = std::min<std::uint32_t>(size, confirmed + 7u * f[1]);
        t.r_.progress.Done(confirmed);
        blockSize = f[2];
        if (blockSize < 1 || blockSize > 127) {
            return t.AbortWith(kAbortBlockSize, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
        }
    }
    const std::uint32_t lastLength = size == 0 ? 0 : size - 7u * ((size - 1) / 7u);
    SdoData end{};
    end[0] = static_cast<std::uint8_t>(0xC1 | (7 - lastLength) << 2);
    if (serverCrc) {
        const std::uint16_t crc = SdoBlockCrc(data, size);
        end[1] = static_cast<std::uint8_t>(crc & 0xFF);
        end[2] = static_cast<std::uint8_t>(crc >> 8);
    }
    if ((sent = t.Send(end)) != TAVIKCAN_RESULT_SUCCESS) {
        return LinkFailure(sent);
    }
    got = t.Receive(f);
    if (got != Transfer::Got::kFrame) {
        return t.NoAnswer(got, confirmed);
    }
    if (IsAbort(f)) {
        return Ended(TAVIKCAN_RESULT_SDO_ABORTED, ReadLe32(f), confirmed);
    }
    if (f[0] != 0xA1) {
        return t.AbortWith(kAbortCommand, TAVIKCAN_RESULT_PROTOCOL_ERROR, confirmed);
    }
    return Ended(TAVIKCAN_RESULT_SUCCESS, 0, size);
}

std::int32_t Finish(const Outcome& o, CAN_SDORESULT& result) {
    result = CAN_SDORESULT{};
    if (o.call != TAVIKCAN_RESULT_SUCCESS) {
        return o.call;
    }
    result.size = static_cast<std::int32_t>(o.size);
    result.resultCode = o.code;
    result.abortCode = o.abort;
    return TAVIKCAN_RESULT_SUCCESS;
}

bool UseBlock(const SdoRequest& request, std::uint32_t size) {
    return request.blockMinimum > 0 && size >= request.blockMinimum &&
           !request.mailbox.blockUnsupported.load();
}

// CRC-16 (CCITT polynomial 0x1021, initial value 0) a byte at a time: the table holds
// the eight shift steps of each byte value.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t value = 0; value < table.size(); ++value) {
        auto crc = static_cast<std::uint16_t>(value << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[value] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint16_t SdoBlockCrc(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

std::int32_t SdoUpload(const SdoRequest& request, std::uint8_t* buffer, std::uint32_t capacity,
                       CAN_SDORESULT& result) {
    Transfer t(request);
    if (UseBlock(request, capacity)) {
        Outcome o = UploadBlock(t, buffer, capacity);
        if (!o.fallBack) {
            return Finish(o, result);
        }
        request.mailbox.blockUnsupported.store(true);
        if (o.call != TAVIKCAN_RESULT_SUCCESS || o.code == TAVIKCAN_RESULT_TIMEOUT) {
            return Finish(o, result);  // the next attempt goes the plain way
        }
    }
    return Finish(UploadPlain(t, buffer, capacity), result);
}

std::int32_t SdoDownload(const SdoRequest& request, const std::uint8_t* data, std::uint32_t size,
                         CAN_SDORESULT& result) {
    Transfer t(request);
    if (UseBlock(request, size) && size > 0) {
        Outcome o = DownloadBlock(t, data, size);
        if (!o.fallBack) {
            return Finish(o, result);
        }
        request.mailbox.blockUnsupported.store(true);
        if (o.call != TAVIKCAN_RESULT_SUCCESS || o.code == TAVIKCAN_RESULT_TIMEOUT) {
            return Finish(o, result);
        }
    }
    return Finish(DownloadPlain(t, data, size), result);
}

}  // namespace tavikcan::open_driver::canopen
