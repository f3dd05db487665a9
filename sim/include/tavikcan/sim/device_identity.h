/// \file
/// What a simulated node says it is: its device type (0x1000) and identity (0x1018), as a
/// test or the command line (`--identity 5:vendor=0x1234,serial=7`) gives them to make a
/// master's identity check fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavikcan::sim {

/// Values to give a node; a field left empty keeps what the node has.
struct DeviceIdentity {
    std::optional<std::uint32_t> device_type;   ///< 0x1000
    std::optional<std::uint32_t> vendor_id;     ///< 0x1018:01
    std::optional<std::uint32_t> product_code;  ///< 0x1018:02
    std::optional<std::uint32_t> revision;      ///< 0x1018:03
    std::optional<std::uint32_t> serial;        ///< 0x1018:04
    /// Whether no field is given.
    bool Empty() const {
        return !device_type && !vendor_id && !product_code && !revision && !serial;
    }
    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

/// The values of an identity text after "N:": KEY=VALUE pairs separated by commas, keys
/// device-type, vendor, product, revision, serial (each at most once), values decimal or
/// hexadecimal with 0x, 32 bits. SimulatorError in words otherwise.
DeviceIdentity ParseDeviceIdentity(const std::string& text);

/// The canonical text ParseDeviceIdentity reads back: "vendor=0x00001234,serial=0x00000007".
std::string ToString(const DeviceIdentity& identity);

/// `--identity N:KEY=VALUE[,KEY=VALUE...]`: the node id (1..127, decimal or 0x) and the values.
struct NodeIdentityText {
    std::uint8_t node = 0;    ///< the node id N
    DeviceIdentity identity;  ///< the values after "N:"
    friend bool operator==(const NodeIdentityText&, const NodeIdentityText&) = default;
};
/// Parses an `--identity` value; SimulatorError in words for a bad node id or values.
NodeIdentityText ParseNodeIdentityText(const std::string& text);

}  // namespace tavikcan::sim
