/*
 * Keeps a constant table that pairs the boot error letters A to O with a meaning and likely
 * causes. One function hands out the whole table as a span, the other turns a letter into a
 * position in that table and returns a pointer to the entry. Nothing changes at run time, so both
 * can be called from several threads without a lock.
 */
#include "tavikcan/master/boot_error_letters.h"

#include <array>

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

// The position is the key: entries must stay in letter order without gaps, because the lookup
// never compares the stored letter. A further letter needs the array size and the upper bound in
// FindBootErrorLetter raised together.
constexpr std::array<BootErrorLetter, 15> kLetters{{
    {'A', "the slave is not listed in the network description",
     "a node id that the network file does not name"},
    {'B', "no answer to the read of the device type (0x1000)",
     "the node is absent, not powered, at another node id or bit rate, or its cable is off"},
    {'C', "device type (0x1000) differs", "another device at this node id, or the wrong DCF"},
    {'D', "vendor id (0x1018:01) differs",
     "a device of another maker at this node id, or the wrong DCF"},
    {'E', "no heartbeat or boot-up from the slave",
     "its heartbeat producer time is 0 or too long for the multiplier, or the node sends "
     "nothing (muted, wrong bit rate)"},
    {'F', "no answer to node guarding", "the node does not support guarding, or is silent"},
    {'G', "program download objects (0x1F50..0x1F5A) missing or inconsistent",
     "the device has no boot loader, or its objects differ from the file"},
    {'H', "software update required but not allowed",
     "the file asks for another software version and forbids updates"},
    {'I', "software update required but the download failed",
     "the program image was refused or the transfer broke off"},
    {'J', "configuration download failed",
     "the DCF writes an entry the device refuses (read-only, out of range, absent) or the "
     "node stopped answering during the download"},
    {'K', "heartbeat lost while starting error control",
     "the node reset or went off the bus after the master started watching it"},
    {'L', "the slave was already operational",
     "another master or the device itself started it; the file keeps it from being reset"},
    {'M', "product code (0x1018:02) differs", "another product at this node id, or the wrong DCF"},
    {'N', "revision number (0x1018:03) differs",
     "a device with another firmware or hardware revision than the file expects"},
    {'O', "serial number (0x1018:04) differs",
     "the device was swapped for another of the same kind, or the file names another unit"},
}};

}  // namespace

std::span<const BootErrorLetter> BootErrorLetters() {
    return kLetters;
}

const BootErrorLetter* FindBootErrorLetter(char letter) {
    // Lower-case letters fall outside the range too and give null, so callers must check the
    // result.
    if (letter < 'A' || letter > 'O') {
        return nullptr;
    }
    // 'D' gives 68 - 65 = 3, the fourth entry.
    return &kLetters[static_cast<std::size_t>(letter - 'A')];
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
