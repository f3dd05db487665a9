// One slave of a network file: its keys, its DCF and the identity the boot checks.
#include <fstream>
#include <map>

#include "network/configuration_time.h"
#include "network/dcf_identity.h"
#include "network/network_keys.h"
#include "network/pdo_keys.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/value.h"
#include "tavikcan/master/hex_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

// ReadSlave checks the keys of a slave against this list. It reads node_id, dcf_path and dcf up
// front and the others in the branches of its last loop; a name added here without a branch would
// be accepted and have no effect.
constexpr std::string_view kSlaveKeys[] = {
    "dcf", "dcf_path", "node_id", "revision_number", "serial_number", "heartbeat_multiplier",
    "heartbeat_consumer", "heartbeat_producer", "error_behavior", "rpdo", "tpdo", "boot",
    "mandatory", "reset_communication", "software_file", "software_version",
    "restore_configuration", "sdo",
    // Ours: dcfgen has none of them.
    "concise_dcf", "device_type", "vendor_id", "product_code", "configuration_date",
    "configuration_time", "lss"};

std::string ObjectText(std::uint16_t index, std::uint8_t subindex) {
    return "0x" + Hex(index, 4) + ":" + Hex(subindex, 2);
}

// The result points at the caller's Field, or is null for a key the file does not set.
const Field* Find(const std::map<std::string_view, const Field*>& keys, std::string_view name) {
    const auto found = keys.find(name);
    return found == keys.end() ? nullptr : found->second;
}

std::shared_ptr<const eds::EdsFile> ReadDcf(const Field& field, const std::filesystem::path& path,
                                            SlaveContext& context) {
    // Paths are compared by their text, not by the file they lead to, so two different spellings
    // that arrive here are read as two DCFs.
    if (const auto known = context.dcfs.find(path); known != context.dcfs.end()) {
        return known->second;
    }
    std::shared_ptr<const eds::EdsFile> dcf;
    try {
        dcf = std::make_shared<const eds::EdsFile>(eds::ReadEdsFile(path));
    } catch (const eds::EdsError& error) {
        // Turns the reader's error into a refusal at the key that named the DCF. It leaves the
        // function, so a failed read never enters the cache.
        field.Refuse(error.what());
    }
    context.dcfs.emplace(path, dcf);
    return dcf;
}

// Lets a concise DCF that is missing or cannot be opened fail while the network file is read, with
// the line of its key. The content is not looked at.
void CheckReadable(const Field& field, const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        field.Refuse("cannot read concise DCF '" + PathText(path) + "': no such file");
    }
    if (error || !std::filesystem::is_regular_file(status)) {
        field.Refuse("cannot read concise DCF '" + PathText(path) +
                     "': " + (error ? error.message() : std::string("not a regular file")));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        field.Refuse("cannot read concise DCF '" + PathText(path) + "': it cannot be opened");
    }
}

// `error_behavior`: 0x1029 sub-index to value, in the file's order.
std::vector<std::pair<std::uint8_t, std::uint8_t>> ErrorBehavior(const Field& field) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> result;
    for (const Field& entry : MapEntries(field)) {
        // The sub-index is the mapping's key, hence the Field made from the key node. Sub-index 0
        // is excluded because it holds the number of entries in a CANopen array: `1: 2` gives the
        // pair (1, 2), while `0: 2` is refused.
        const Field sub{entry.name, entry.key, entry.line};
        const auto index = static_cast<std::uint8_t>(Unsigned(sub, 1, 0xFE));
        result.emplace_back(index, static_cast<std::uint8_t>(Unsigned(entry, 0, 0xFF)));
    }
    return result;
}

// `sdo`: extra writes, each of an entry the DCF has, with a value of its type.
std::vector<SdoWriteDescription> SdoWrites(const Field& field, const eds::EdsFile* dcf,
                                           std::uint8_t nodeId) {
    std::vector<SdoWriteDescription> result;
    for (const Field& item : ListEntries(field)) {
        SdoWriteDescription write;
        const Field* valueField = nullptr;
        // The Fields of the inner loop are gone when it ends, so the value's Field is copied here
        // for the refusals that come after it. valueField stays null until a value is seen.
        Field valueStore;
        bool haveIndex = false, haveSub = false;
        for (const Field& entry : MapEntries(item)) {
            CheckKnown(entry, {"index", "sub_index", "value"});
            const std::string_view key = entry.Leaf();
            if (key == "index") {
                write.index = static_cast<std::uint16_t>(Unsigned(entry, 1, 0xFFFF));
                haveIndex = true;
            } else if (key == "sub_index") {
                write.subindex = static_cast<std::uint8_t>(Unsigned(entry, 0, 0xFF));
                haveSub = true;
            } else {
                write.value = Text(entry);
                valueStore = entry;
                valueField = &valueStore;
            }
        }
        if (!haveIndex || !haveSub || !valueField) {
            item.Refuse(std::string("lacks `") +
                        (!haveIndex ? "index"
                         : !haveSub ? "sub_index"
                                    : "value") +
                        "` (an extra write takes index, sub_index and value)");
        }
        // Checked per item, so an empty `sdo` list needs no DCF.
        if (!dcf) {
            valueField->Refuse("needs the slave's `dcf`: the type of the entry is the DCF's");
        }
        const eds::SubObject* entry = dcf->Find(write.index, write.subindex);
        if (!entry) {
            valueField->Refuse("the DCF has no entry " + ObjectText(write.index, write.subindex));
        }
        // The encoding is only a test that the text fits the entry's data type; what is stored is
        // the text. The node id goes in because a value may depend on it.
        if (!eds::EncodeValue(entry->data_type, write.value, nodeId)) {
            valueField->Refuse("'" + write.value + "' is no value of " +
                               ObjectText(write.index, write.subindex) + " (data type 0x" +
                               Hex(entry->data_type, 4) + " in the DCF)");
        }
        result.push_back(std::move(write));
    }
    return result;
}

}  // namespace

// Works in four steps: collect the keys, settle the node id, load the DCF and take the identity
// from it, then let the keys of the file overwrite or add to that. A result.nodeId of 0 means no
// node id throughout, whether the key is missing or says 255. Refusals leave by exception, so a
// caller gets a complete slave or nullopt.
std::optional<SlaveDescription> ReadSlave(const Field& slave, SlaveContext& context) {
    SlaveDescription result;
    result.name = slave.key;  // a top-level key: the whole of it, dots included
    result.location = FileLocation{slave.line, slave.key};
    // Only a default: a heartbeat_multiplier of the slave itself replaces it in the last loop.
    result.heartbeatMultiplier = context.options.heartbeatMultiplier;

    // The keys first, then read in the order their meanings need: the node id resolves
    // $NODEID in the DCF, dcf_path places the DCF.
    const std::vector<Field> entries = MapEntries(slave);
    // Holds pointers into `entries`, so that vector must not change while `keys` is in use, which
    // is down to the LSS check at the end.
    std::map<std::string_view, const Field*> keys;
    for (const Field& entry : entries) {
        CheckKnown(entry, {std::begin(kSlaveKeys), std::end(kSlaveKeys)});
        keys.emplace(entry.Leaf(), &entry);
    }

    const Field* nodeId = Find(keys, "node_id");
    if (nodeId) {
        // The range has a hole that Unsigned cannot express: 127 is taken, 200 passes the first
        // check and is refused by the second, and 255 passes both but leaves result.nodeId at 0.
        const auto id = Unsigned(*nodeId, 1, 255);
        if (id > 127 && id != 255) {
            nodeId->Refuse("'" + Text(*nodeId) +
                           "' is out of range (1 to 127, or 255: no node id)");
        }
        if (id != 255) {
            result.nodeId = static_cast<std::uint8_t>(id);
        }
    }

    std::filesystem::path folder = context.options.dcfPath;
    // A slave's own dcf_path replaces the one of `options` and is not appended to it: a relative
    // one starts from the network file's folder. The same folder later places concise_dcf.
    if (const Field* dcfPath = Find(keys, "dcf_path")) {
        folder = ResolvePath(Text(*dcfPath), context.options.baseFolder);
    }
    std::shared_ptr<const eds::EdsFile> dcf;
    const Field* dcfField = Find(keys, "dcf");
    if (dcfField) {
        result.dcf = ResolvePath(Text(*dcfField), folder);
        // Without a node id the slave is about to be left out, so its DCF is not opened, and a
        // missing one is no error.
        if (result.nodeId != 0) {
            dcf = ReadDcf(*dcfField, result.dcf, context);
        }
    }
    // Returns before the remaining values are read, so a wrong value among them goes unreported
    // for such a slave. Unknown keys were refused above already.
    if (result.nodeId == 0) {
        context.warnings.push_back(Place(context.origin, slave.line) + "slave `" + result.name +
                                   "` has no " + (nodeId ? "node id (node_id 255)" : "node_id") +
                                   ": it is left out");
        return std::nullopt;
    }
    if (dcf) {
        // insert() reports true for the first slave with this DCF only. If two slaves share one,
        // its warnings appear once, under the name of the first.
        if (context.warnedDcfs.insert(result.dcf).second) {
            for (const std::string& line : dcf->warnings.Lines()) {
                context.warnings.push_back(Place(context.origin, dcfField->line) + "slave `" +
                                           result.name + "`: DCF '" + PathText(result.dcf) +
                                           "': " + line);
            }
        }
        // A DCF commissioned for node 5 but used for node 7 draws a warning, not a refusal, and 7
        // counts. nodeId is not null here, because result.nodeId is non-zero only if the key was
        // found.
        if (dcf->commissioning && dcf->commissioning->node_id &&
            *dcf->commissioning->node_id != result.nodeId) {
            context.warnings.push_back(
                Place(context.origin, nodeId->line) + "slave `" + result.name +
                "`: its DCF was made for node " + std::to_string(*dcf->commissioning->node_id) +
                "; its $NODEID values are taken for node " + std::to_string(result.nodeId));
        }
        // Has to run before the loop below, which replaces single parts of the identity; the other
        // way round the DCF would win over the file.
        result.identity = IdentityFromDcf(*dcf, result.nodeId, *dcfField);
    }

    // Runs in the file's order, which is harmless as the node id, the folder and the DCF are
    // settled. Keys read earlier match no branch and are passed over.
    for (const Field& entry : entries) {
        const std::string_view key = entry.Leaf();
        if (key == "concise_dcf") {
            result.conciseDcf = ResolvePath(Text(entry), folder);
            CheckReadable(entry, result.conciseDcf);
        } else if (key == "device_type") {
            // Each identity key replaces just its own part: a file that sets only serial_number
            // keeps the vendor, product and revision of the DCF.
            result.identity.deviceType = IdentityValue(entry);
        } else if (key == "vendor_id") {
            result.identity.vendorId = IdentityValue(entry);
        } else if (key == "product_code") {
            result.identity.productCode = IdentityValue(entry);
        } else if (key == "revision_number") {
            result.identity.revision = IdentityValue(entry);
        } else if (key == "serial_number") {
            result.identity.serial = IdentityValue(entry);
        } else if (key == "heartbeat_multiplier") {
            result.heartbeatMultiplier = PositiveReal(entry);
        } else if (key == "heartbeat_consumer") {
            result.heartbeatConsumer = Boolean(entry);
        } else if (key == "heartbeat_producer") {
            result.heartbeatProducer = static_cast<std::uint16_t>(Time(entry, 0xFFFF, "ms"));
        } else if (key == "error_behavior") {
            result.errorBehavior = ErrorBehavior(entry);
        } else if (key == "rpdo" || key == "tpdo") {
            // Both keys append to the same list, and the comparison gives the direction. Without a
            // `dcf` the pointer is null and ReadPdos leaves out its checks against the DCF.
            ReadPdos(entry, key == "tpdo", dcf.get(), result.pdos);
        } else if (key == "boot") {
            result.boot = Boolean(entry);
        } else if (key == "mandatory") {
            result.mandatory = Boolean(entry);
        } else if (key == "reset_communication") {
            result.resetCommunication = Boolean(entry);
        } else if (key == "software_file") {
            result.softwareFile = Text(entry);  // named in a failure; no program is downloaded
        } else if (key == "software_version") {
            // A 0 is accepted but not stored, so it has the same effect as leaving the key out.
            // restore_configuration below treats 0 alike.
            if (const auto version = Unsigned(entry, 0, 0xFFFFFFFFu); version != 0) {
                result.softwareVersion = static_cast<std::uint32_t>(version);
            }
        } else if (key == "restore_configuration") {
            const auto sub = Unsigned(entry, 0, 0x7F);
            if (sub != 0) {
                result.restoreConfiguration = static_cast<std::uint8_t>(sub);
            }
        } else if (key == "sdo") {
            result.sdo = SdoWrites(entry, dcf.get(), result.nodeId);
        } else if (key == "configuration_date") {
            result.configurationDate = ConfigurationDate(entry);
        } else if (key == "configuration_time") {
            result.configurationTime = ConfigurationTime(entry);
        } else if (key == "lss") {
            result.lss = Boolean(entry);
        }
    }

    // Has to wait until the loop is done, since the identity may come partly from the DCF and
    // partly from keys after `lss`. With vendor, product and revision known but no serial number,
    // the refusal names serial_number; if several are missing, it names the first in this order.
    // The device type is not asked for.
    if (result.lss) {
        const ExpectedIdentity& id = result.identity;
        const char* missing = !id.vendorId      ? "vendor_id"
                              : !id.productCode ? "product_code"
                              : !id.revision    ? "revision_number"
                              : !id.serial      ? "serial_number"
                                                : nullptr;
        if (missing) {
            Find(keys, "lss")
                ->Refuse(
                    std::string("an LSS assignment finds the slave by its whole identity, and the "
                                "slave has no ") +
                    missing + " (neither in the file nor in its DCF)");
        }
    }
    return result;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
