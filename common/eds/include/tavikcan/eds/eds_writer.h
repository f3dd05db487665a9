#pragma once

// Writing an EdsFile as the text of a DCF (or an EDS: a model without ParameterValue
// and [DeviceComissioning]) that the reader reads back to the same model. Thread-safe:
// no state is shared.

#include <stdexcept>
#include <string>

#include "tavikcan/eds/eds_file.h"

namespace tavikcan::eds {

// A model that no text says so that the reader gets it back: a name or value that one
// INI line cannot hold as it is (value.h FormatValue says which), an empty value the
// reader would take for none, keys or sections named twice, a section of the model's own
// or an object's among the other sections, sub-objects of a type definition, a VAR with
// more than its sub-object 0. The message names the section and the key.
class EdsWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text of `file`, CR LF line ends, in the order CiA 306 files have:
//   [FileInfo] (when it is the first of the other sections), [DeviceInfo],
//   [DeviceComissioning] (when the model has one: NodeID, NodeName, Baudrate), the other
//   sections in their order, then
//   [MandatoryObjects] (0x1000, 0x1001, 0x1018), [OptionalObjects] (every other object
//   but 0x2000-0x5FFF) and [ManufacturerObjects] (0x2000-0x5FFF), each followed by its
//   objects in index order.
// Each object has ParameterName, ObjectType, and for a VAR or DOMAIN its entry's DataType
// (hex), AccessType, the values given (DefaultValue, ParameterValue, LowLimit,
// HighLimit) as the model holds them, PDOMapping (0 or 1), then the keys the model kept.
// An ARRAY or RECORD has SubNumber and one [XXXXsubY] section per sub-object, written so
// also when the file had it compact (CompactSubObj): the model holds every sub-object,
// sub-index 0 with a value of its own. Numbers of [DeviceInfo] are written in hex.
// Raises EdsWriteError for what cannot be written (see there).
std::string WriteEdsText(const EdsFile& file);

}  // namespace tavikcan::eds
