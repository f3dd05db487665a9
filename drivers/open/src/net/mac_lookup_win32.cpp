/*
 * Finds the MAC address for an IPv4 address by copying the system's neighbour table and scanning
 * its rows; any failure gives an empty result.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <iphlpapi.h>
#include <winsock2.h>

#include <vector>

#include "net/mac_lookup.h"

namespace tavikcan::open_driver::net {

std::optional<std::array<std::uint8_t, 6>> LookUpMacAddress(std::uint32_t address) {
    ULONG size = 0;
    // The first call passes no buffer and is expected to fail, because that is how it reports the
    // size needed.
    if (::GetIpNetTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> storage(size);
    auto* table = reinterpret_cast<MIB_IPNETTABLE*>(storage.data());
    if (::GetIpNetTable(table, &size, FALSE) != NO_ERROR) {
        return std::nullopt;
    }
    // Rows hold addresses in network byte order, so the argument is converted once before the
    // scan.
    const DWORD wanted = htonl(address);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPNETROW& row = table->table[i];
        if (row.dwAddr != wanted || row.dwPhysAddrLen != 6 ||
            row.dwType == MIB_IPNET_TYPE_INVALID) {
            continue;
        }
        std::array<std::uint8_t, 6> mac{};
        for (std::size_t k = 0; k < 6; ++k) {
            mac[k] = row.bPhysAddr[k];
        }
        return mac;
    }
    return std::nullopt;
}

}  // namespace tavikcan::open_driver::net
