// PDOs in words: the layouts an EDS or DCF gives a node's PDOs, and a frame's values by
// such a layout ("TPDO1 of node 5: Digital inputs = 1 (0x01), Analogue input 1 = -1234").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/bus_frame.h"
#include "tavikcan/master/eds_model.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// The PDOs the file describes for `node`: each RPDO (0x1400-0x15FF) and TPDO (0x1800-0x19FF)
// whose COB-ID (sub 1, with $NODEID as `node`) is valid (bit 31 clear), with the entries of
// its mapping object (0x1600-0x17FF, 0x1A00-0x1BFF) as far as the file gives them, named and
// typed by the file. A PDO whose COB-ID the file does not give as a number is left out.
std::vector<PdoLayout> PdoLayoutsOfFile(std::uint8_t node, const eds::EdsFile& file);

// Gives the values of `layout` that have no name or data type those the file gives their
// entries.
void NameValuesFromFile(PdoLayout& layout, const eds::EdsFile& file);

// Whether a standard (11-bit) identifier may carry a PDO: CiA 301 reserves some for NMT,
// SDO, error control and LSS, and this decoder keeps SYNC (0x080) and TIME (0x100) to
// themselves.
bool MayCarryPdo(std::uint32_t standardId);

// "TPDO1 of node 5", "RPDO2 of node 3", "TPDO1" (no node).
std::string PdoName(bool transmit, std::uint16_t number, std::uint8_t node);

// A frame of the PDO `layout` describes: its values by name and type, in mapping order
// (dummy entries, indexes below 0x0020, left out); a frame too short for the mapping shows
// the values it has and names the ones missing. A remote frame is a request for the PDO.
DecodedFrame DecodePdo(const BusFrame& frame, const PdoLayout& layout);
// A PDO of the predefined connection set whose mapping is unknown: its bytes in hex.
DecodedFrame DecodeUnmappedPdo(const BusFrame& frame, std::uint8_t node, bool transmit,
                               std::uint16_t number);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
