/*
 * Finds the MAC address for an IPv4 address by reading the kernel's ARP table as text on Linux; on
 * other POSIX systems the result is always empty. An unreadable table and a missing entry look the
 * same to the caller.
 */
#include <cstdio>
#include <cstring>

#include "net/mac_lookup.h"

namespace tavikcan::open_driver::net {

std::optional<std::array<std::uint8_t, 6>> LookUpMacAddress(std::uint32_t address) {
#if defined(__linux__)
    // /proc/net/arp: "IP address  HW type  Flags  HW address  Mask  Device", one entry a
    // line; flags 0x2 marks a complete entry.
    std::FILE* file = std::fopen("/proc/net/arp", "r");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::optional<std::array<std::uint8_t, 6>> found;
    char line[256];
    bool header = true;
    while (!found && std::fgets(line, sizeof(line), file) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        unsigned ip[4] = {};
        unsigned hwType = 0;
        unsigned flags = 0;
        unsigned mac[6] = {};
        // All 12 fields must convert; a line in another form is skipped. %u also accepts numbers
        // above 255, hence the range check below.
        if (std::sscanf(line, "%u.%u.%u.%u 0x%x 0x%x %x:%x:%x:%x:%x:%x", &ip[0], &ip[1], &ip[2],
                        &ip[3], &hwType, &flags, &mac[0], &mac[1], &mac[2], &mac[3], &mac[4],
                        &mac[5]) != 12) {
            continue;
        }
        std::uint32_t entry = 0;
        bool valid = true;
        for (unsigned part : ip) {
            valid = valid && part <= 255;
            entry = (entry << 8) | (part & 0xFF);
        }
        if (!valid || entry != address || (flags & 0x2) == 0) {
            continue;
        }
        std::array<std::uint8_t, 6> bytes{};
        for (int i = 0; i < 6; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mac[i] & 0xFF);
        }
        found = bytes;
    }
    std::fclose(file);
    return found;
#else
    (void)address;
    return std::nullopt;
#endif
}

}  // namespace tavikcan::open_driver::net
