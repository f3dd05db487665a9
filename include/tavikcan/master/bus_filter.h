/// \file
/// Which frames `monitor --all` shows: candump's identifier filters (`185:7FF`, `~` for
/// the inverse, several of them), and the node and CANopen service of a frame. Plain data
/// in, plain data out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavikcan/master/bus_frame.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// Bits candump (SocketCAN) adds to an identifier for its filters: a 29-bit frame and a
/// remote frame.
inline constexpr std::uint32_t kFilterExtendedFlag = 0x80000000u;
/// Bit candump adds for a remote frame (see kFilterExtendedFlag).
inline constexpr std::uint32_t kFilterRemoteFlag = 0x40000000u;

/// One filter: passes when (value & mask) == (id & mask), or != for an inverse one, where
/// value is FilterValue(frame).
struct IdFilter {
    std::uint32_t id = 0;    ///< the identifier, with candump's flags
    std::uint32_t mask = 0;  ///< the bits of `id` that count
    bool inverse = false;    ///< passes when the bits differ (`ID~MASK`)

    /// Whether `value` (FilterValue of a frame) passes this filter.
    bool Passes(std::uint32_t value) const;
};

/// The filters of one or more texts as candump takes them: comma-separated
/// `ID:MASK` and `ID~MASK`, hexadecimal (an optional 0x), an ID of 8 digits marking a
/// 29-bit identifier (kFilterExtendedFlag in the ID; the mask decides whether it counts),
/// and `j` to join them (every filter must pass instead of any).
struct IdFilters {
    std::vector<IdFilter> filters;  ///< in the order given
    bool joined = false;            ///< every filter must pass (`j`), else any

    /// No filter: every frame passes.
    bool Passes(const BusFrame& frame) const;
};

/// Adds the filters of `text` to `filters`; false with `error` in words for a text that is
/// not a list of filters.
bool ParseIdFilters(std::string_view text, IdFilters& filters, std::string& error);

/// A frame's identifier with candump's flags.
std::uint32_t FilterValue(const BusFrame& frame);

/// All that decides whether a frame is shown: the identifier filters, and its node and
/// service where those are asked for. Each condition given must hold.
struct FrameSelection {
    IdFilters ids;                     ///< the identifier filters
    std::optional<std::uint8_t> node;  ///< only frames of this node (from or for it)
    std::vector<Service> services;     ///< empty: any

    /// Whether a frame, of `service` and `frameNode` (as BusDecoder::ServiceOf and NodeOf
    /// tell), passes every condition given.
    bool Passes(const BusFrame& frame, Service service,
                std::optional<std::uint8_t> frameNode) const;
};

/// "nmt,sync,pdo" as services; false with `error` naming what is not one.
bool ParseServices(std::string_view text, std::vector<Service>& services, std::string& error);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
