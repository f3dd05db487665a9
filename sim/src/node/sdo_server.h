#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavikcan/sim/can_frame.h"

namespace tavikcan::sim {

// What the SDO server needs from its node's dictionary. Called with the node's lock held
// (by the thread holding the bus's turn); implementations must not block.
class SdoBackend {
  public:
    virtual ~SdoBackend() = default;
    // Copies a readable value into `value`; 0 or an abort code.
    virtual std::uint32_t ReadForUpload(std::uint16_t index, std::uint8_t subindex,
                                        std::vector<std::uint8_t>& value) = 0;
    // Whether a download to the object may start: it exists, is writable and a value of
    // `size` bytes (when the client says) fits. Fills the largest value it accepts and the
    // object's fixed size (0 for strings and domains). 0 or an abort code.
    virtual std::uint32_t CheckDownload(std::uint16_t index, std::uint8_t subindex,
                                        std::optional<std::size_t> size, std::size_t& capacity,
                                        std::size_t& fixed_size) = 0;
    // Validates and stores a complete downloaded value; 0 or an abort code.
    virtual std::uint32_t WriteFromDownload(std::uint16_t index, std::uint8_t subindex,
                                            std::span<const std::uint8_t> value) = 0;
};

// The SDO server of one node: expedited, segmented and block transfers, both directions.
// One transfer at a time; a new initiate request replaces an unfinished transfer. Not
// thread-safe: its node serialises calls.
class SdoServer {
  public:
    explicit SdoServer(std::uint8_t node_id) : node_id_(node_id) {}

    std::uint32_t RequestId() const { return 0x600u + node_id_; }
    std::uint32_t ResponseId() const { return 0x580u + node_id_; }

    // Handles one request (COB-ID 0x600+N); appends the frames to send in answer.
    void Handle(const CanFrame& request, SdoBackend& backend, std::vector<CanFrame>& responses);
    // The next request other than a client's abort is answered with this abort code.
    void AbortNextRequest(std::uint32_t code) { pending_abort_ = code; }
    // Forgets any transfer in progress (NMT reset, node boot).
    void Reset();

    static constexpr std::uint8_t kBlockSize = 127;

  private:
    enum class State {
        kIdle,
        kDownloadSegmented,
        kUploadSegmented,
        kBlockDownloadData,
        kBlockDownloadEnd,
        kBlockUploadStart,
        kBlockUploadAck,
        kBlockUploadEnd,
    };

    void InitiateDownload(const std::uint8_t* data, SdoBackend& backend,
                          std::vector<CanFrame>& out);
    void DownloadSegment(const std::uint8_t* data, SdoBackend& backend, std::vector<CanFrame>& out);
    void InitiateUpload(const std::uint8_t* data, SdoBackend& backend, std::vector<CanFrame>& out);
    void UploadSegment(const std::uint8_t* data, std::vector<CanFrame>& out);
    void BlockDownload(const std::uint8_t* data, SdoBackend& backend, std::vector<CanFrame>& out);
    void BlockDownloadData(const std::uint8_t* data, std::vector<CanFrame>& out);
    void BlockUpload(const std::uint8_t* data, SdoBackend& backend, std::vector<CanFrame>& out);
    void SendUploadBlock(std::vector<CanFrame>& out);

    void Respond(std::vector<CanFrame>& out, std::uint8_t command,
                 std::span<const std::uint8_t> rest = {});
    void RespondWithAddress(std::vector<CanFrame>& out, std::uint8_t command,
                            std::uint32_t value = 0);
    void Abort(std::vector<CanFrame>& out, std::uint32_t code);

    std::uint8_t node_id_;
    State state_ = State::kIdle;
    std::optional<std::uint32_t> pending_abort_;

    std::uint16_t index_ = 0;
    std::uint8_t subindex_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t offset_ = 0;  // upload: next byte to send; block upload: start of the block
    std::optional<std::size_t> indicated_size_;
    std::size_t capacity_ = 0;
    bool toggle_ = false;

    // Block transfers.
    bool client_crc_ = false;
    std::uint8_t block_size_ = kBlockSize;
    std::uint8_t last_good_sequence_ = 0;
    bool last_segment_received_ = false;
    std::uint8_t segments_in_block_ = 0;
    bool block_holds_last_segment_ = false;
};

}  // namespace tavikcan::sim
