/// \file
/// What `tavikcan dcf apply` does with a DCF: which entries it writes, in which order,
/// which it skips and why. PDO parameters (0x1400-0x1BFF) are grouped per PDO and written
/// through the PDO procedure (pdo_procedure.h); every other entry is one SDO write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"
#include "tavikcan/master/eds_model.h"
#include "tavikcan/master/pdo_procedure.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

/// One entry of the file the node should hold afterwards.
struct DcfValue {
    std::uint16_t index = 0;          ///< the entry's index
    std::uint8_t subindex = 0;        ///< its subindex
    std::string name;                 ///< "Identity object.Vendor-ID"
    std::uint16_t dataType = 0;       ///< CANopen data type code
    std::vector<std::uint8_t> bytes;  ///< the value to write, little-endian
    bool readBack = true;             ///< false for write-only entries
    bool nodeRelative = false;        ///< the file writes it with $NODEID
};

/// One thing to do, in the file's order: one entry, or one PDO with its entries.
struct DcfAction {
    std::optional<DcfValue> write;    ///< a plain entry
    std::optional<PdoChange> pdo;     ///< a PDO's parameters
    std::vector<DcfValue> pdoValues;  ///< what the PDO's entries should read afterwards
};

/// An entry the file gives a value for that is not written. `bad` when the value itself
/// is unusable (no value of the entry's type): that counts as a failure.
struct DcfSkip {
    std::uint16_t index = 0;    ///< the entry's index
    std::uint8_t subindex = 0;  ///< its subindex
    std::string name;           ///< its name
    std::string reason;         ///< why it is not written, in words
    bool bad = false;           ///< the value is unusable: a failure, not a choice
};

/// What applying a DCF will do: its actions in the file's order, and what it leaves out.
struct DcfPlan {
    std::vector<DcfAction> actions;  ///< in the file's order
    std::vector<DcfSkip> skipped;    ///< entries with a value that are not written
};

/// The plan for `file` on node `node` ($NODEID is `node`): ParameterValue of every entry,
/// or DefaultValue with `defaults`; entries without one are not part of it.
DcfPlan PlanDcf(const eds::EdsFile& file, std::uint8_t node, bool defaults);

/// Whether the entry holds one of the identifiers a node has of its own: the COB-ID of its
/// emergency (0x1014), of its SDO servers (0x1200-0x127F sub 1 and 2), of its PDOs
/// (0x1400-0x15FF and 0x1800-0x19FF sub 1).
bool IsOwnIdentifier(std::uint16_t index, std::uint8_t subindex);

/// The values of the plan that give one of the node's own identifiers, in use (bit 31
/// clear), as a fixed number rather than with $NODEID: a file made for another node would
/// give this node that node's identifiers.
std::vector<const DcfValue*> FixedIdentifiers(const DcfPlan& plan);

}  // namespace Tavik::Metrology::Can::TavikCan::Master
