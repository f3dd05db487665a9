/*
 * Builds the built-in I/O node in code: its object dictionary, entry by entry, plus the settings
 * that go with it, returned as one setup. A small builder turns index, type, access and value into
 * an ObjectEntry and adds it straight to the dictionary inside that setup. The node id enters
 * through the COB-IDs formed as a base plus the id and through the default serial number; the
 * other object values do not depend on it. The setup also carries a function that runs the same
 * build for another node id and keeps just the dictionary.
 */
#include "node/default_device.h"

#include <string>

#include "node/data_type.h"

namespace tavikcan::sim {

namespace {

// Holds a reference, so the dictionary passed in must outlive the builder. The unnamed namespace
// keeps this class apart from the different class of the same name in eds_loader.cpp.
class DictionaryBuilder {
  public:
    explicit DictionaryBuilder(ObjectDictionary& dictionary) : dictionary_(dictionary) {}

    // Meant for types of fixed size, because FixedSize(type) decides how many bytes are stored.
    // The returned reference is to the entry in the dictionary, so a caller can set fields this
    // method has no parameter for, as the load current does with its high limit.
    ObjectEntry& Number(std::uint16_t index, std::uint8_t subindex, const std::string& name,
                        std::uint16_t type, Access access, std::uint64_t value,
                        bool mappable = false) {
        ObjectEntry entry;
        entry.index = index;
        entry.subindex = subindex;
        entry.name = name;
        entry.data_type = type;
        entry.access = access;
        entry.pdo_mappable = mappable;
        // Little-endian at the width of the type: 1000 as UNSIGNED16 is stored as E8 03.
        entry.value = EncodeUnsigned(value, FixedSize(type));
        entry.default_value = entry.value;
        dictionary_.Add(std::move(entry));
        // The local entry has been moved from, so the reference has to come from the dictionary
        // itself.
        return *dictionary_.Find(index, subindex);
    }

    // For values of variable length. The capacity is given apart from the value, so an object can
    // start shorter than the longest value it may hold.
    void Bytes(std::uint16_t index, std::uint8_t subindex, const std::string& name,
               std::uint16_t type, Access access, std::vector<std::uint8_t> value,
               std::size_t capacity) {
        ObjectEntry entry;
        entry.index = index;
        entry.subindex = subindex;
        entry.name = name;
        entry.data_type = type;
        entry.access = access;
        entry.value = std::move(value);
        // Copied from entry.value, since the parameter has just been moved from.
        entry.default_value = entry.value;
        entry.capacity = capacity;
        dictionary_.Add(std::move(entry));
    }

    // Stores the characters without a terminating zero, and the capacity is exactly the length of
    // the text.
    void Text(std::uint16_t index, const std::string& name, const std::string& text) {
        Bytes(index, 0, name, data_type::kVisibleString, Access::kConst,
              std::vector<std::uint8_t>(text.begin(), text.end()), text.size());
    }

  private:
    ObjectDictionary& dictionary_;
};

}  // namespace

NodeCore::Setup DefaultDeviceSetup(std::uint8_t node_id, std::optional<std::uint32_t> serial) {
    using namespace data_type;
    NodeCore::Setup setup;
    setup.node_id = node_id;
    setup.description = "default I/O device";
    setup.simulated_inputs = true;
    DictionaryBuilder od(setup.dictionary);
    // Used in the sums below: for node 5, 0x600 + n gives 0x605.
    const std::uint32_t n = node_id;

    // The low 16 bits, 0x0191, are 401 in decimal: the number of the device profile.
    od.Number(0x1000, 0, "Device type", kUnsigned32, Access::kReadOnly, 0x00030191);
    od.Number(0x1001, 0, "Error register", kUnsigned8, Access::kReadOnly, 0, true);
    // Counts the errors recorded, not the fields present, so it starts at 0 although eight fields
    // follow.
    od.Number(0x1003, 0, "Number of errors", kUnsigned8, Access::kReadWrite, 0);
    for (std::uint8_t sub = 1; sub <= 8; ++sub) {
        od.Number(0x1003, sub, "Standard error field " + std::to_string(sub), kUnsigned32,
                  Access::kReadOnly, 0);
    }
    od.Number(0x1005, 0, "COB-ID SYNC", kUnsigned32, Access::kReadWrite, 0x80);
    // 20 characters: a read is a segmented transfer of three segments.
    od.Text(0x1008, "Manufacturer device name", "TavikCan sim I/O 401");
    od.Text(0x1009, "Manufacturer hardware version", "HW 1.0");
    od.Text(0x100A, "Manufacturer software version", "SW 1.0.0");
    od.Number(0x1014, 0, "COB-ID EMCY", kUnsigned32, Access::kReadWrite, 0x80 + n);
    od.Number(0x1017, 0, "Producer heartbeat time", kUnsigned16, Access::kReadWrite, 1000);
    od.Number(0x1018, 0, "Identity: highest sub-index", kUnsigned8, Access::kReadOnly, 4);
    od.Number(0x1018, 1, "Vendor-ID", kUnsigned32, Access::kReadOnly, kBuiltInVendorId);
    od.Number(0x1018, 2, "Product code", kUnsigned32, Access::kReadOnly, kBuiltInProductCode);
    od.Number(0x1018, 3, "Revision number", kUnsigned32, Access::kReadOnly, kBuiltInRevision);
    // Adding the id to the base gives built-in nodes with different ids different serial numbers
    // unless the caller sets one.
    od.Number(0x1018, 4, "Serial number", kUnsigned32, Access::kReadOnly,
              serial.value_or(kBuiltInSerialBase + n));
    od.Number(0x1200, 0, "SDO server: highest sub-index", kUnsigned8, Access::kReadOnly, 2);
    od.Number(0x1200, 1, "COB-ID client to server", kUnsigned32, Access::kReadOnly, 0x600 + n);
    od.Number(0x1200, 2, "COB-ID server to client", kUnsigned32, Access::kReadOnly, 0x580 + n);

    // RPDO1: two output bytes.
    od.Number(0x1400, 0, "RPDO1: highest sub-index", kUnsigned8, Access::kReadOnly, 2);
    od.Number(0x1400, 1, "RPDO1: COB-ID", kUnsigned32, Access::kReadWrite, 0x200 + n);
    od.Number(0x1400, 2, "RPDO1: transmission type", kUnsigned8, Access::kReadWrite, 255);
    od.Number(0x1600, 0, "RPDO1 mapping: entries", kUnsigned8, Access::kReadWrite, 2);
    // A mapping value packs index, sub-index and length in bits: 0x62000108 is object 6200, sub
    // 01, 8 bits.
    od.Number(0x1600, 1, "RPDO1 mapping 1", kUnsigned32, Access::kReadWrite, 0x62000108);
    od.Number(0x1600, 2, "RPDO1 mapping 2", kUnsigned32, Access::kReadWrite, 0x62000208);
    // The remaining slots exist with value 0 so that a client can fill them; the count of 2 in sub
    // 0 keeps them out of the PDO.
    for (std::uint8_t sub = 3; sub <= 8; ++sub) {
        od.Number(0x1600, sub, "RPDO1 mapping " + std::to_string(sub), kUnsigned32,
                  Access::kReadWrite, 0);
    }

    // TPDO1: digital inputs and two analog inputs, 5 bytes, every 250 ms.
    od.Number(0x1800, 0, "TPDO1: highest sub-index", kUnsigned8, Access::kReadOnly, 5);
    od.Number(0x1800, 1, "TPDO1: COB-ID", kUnsigned32, Access::kReadWrite, 0x180 + n);
    od.Number(0x1800, 2, "TPDO1: transmission type", kUnsigned8, Access::kReadWrite, 255);
    od.Number(0x1800, 3, "TPDO1: inhibit time", kUnsigned16, Access::kReadWrite, 0);
    // Sub 4 is left out, yet sub 0 above still says 5: it gives the highest sub-index, not the
    // number of entries.
    od.Number(0x1800, 5, "TPDO1: event timer", kUnsigned16, Access::kReadWrite, 250);
    od.Number(0x1A00, 0, "TPDO1 mapping: entries", kUnsigned8, Access::kReadWrite, 3);
    // The three lengths 0x08, 0x10 and 0x10 add up to 40 bits, the 5 bytes of the PDO.
    od.Number(0x1A00, 1, "TPDO1 mapping 1", kUnsigned32, Access::kReadWrite, 0x60000108);
    od.Number(0x1A00, 2, "TPDO1 mapping 2", kUnsigned32, Access::kReadWrite, 0x64010110);
    od.Number(0x1A00, 3, "TPDO1 mapping 3", kUnsigned32, Access::kReadWrite, 0x64010210);
    for (std::uint8_t sub = 4; sub <= 8; ++sub) {
        od.Number(0x1A00, sub, "TPDO1 mapping " + std::to_string(sub), kUnsigned32,
                  Access::kReadWrite, 0);
    }

    // Manufacturer area.
    std::vector<std::uint8_t> pattern(2048);
    // The bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, all 256 values occur before the
    // pattern repeats at offset 256.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    od.Bytes(0x2000, 0, "Data buffer", kDomain, Access::kReadWrite, std::move(pattern), 4096);
    ObjectEntry& load =
        od.Number(0x2100, 0, "Load current (mA)", kUnsigned16, Access::kReadWrite, 0, true);
    // The limit is encoded at the same two bytes as the value it bounds.
    load.high_limit = EncodeUnsigned(5000, 2);  // a write above 5 A is refused outright

    // Device profile area.
    od.Number(0x6000, 0, "Digital inputs: entries", kUnsigned8, Access::kReadOnly, 1);
    od.Number(0x6000, 1, "Digital inputs 1..8", kUnsigned8, Access::kReadOnly, 0, true);
    od.Number(0x6200, 0, "Digital outputs: entries", kUnsigned8, Access::kReadOnly, 2);
    od.Number(0x6200, 1, "Digital outputs 1..8", kUnsigned8, Access::kReadWrite, 0, true);
    od.Number(0x6200, 2, "Digital outputs 9..16", kUnsigned8, Access::kReadWrite, 0, true);
    od.Number(0x6401, 0, "Analog inputs: entries", kUnsigned8, Access::kReadOnly, 2);
    od.Number(0x6401, 1, "Analog input 1", kInteger16, Access::kReadOnly, 0, true);
    od.Number(0x6401, 2, "Analog input 2", kInteger16, Access::kReadOnly, 0, true);

    // The threshold of 1000 lies below the write limit of 5000, so a value from 1001 to 5000 is
    // accepted and can raise the emergency.
    setup.monitored = MonitoredObject{0x2100, 0, 1000, 0x2310, 0x03};
    // Captures nothing, so it stays valid after this function returns. The recursion ends by
    // itself: the inner call merely stores such a function in its own setup and does not call it.
    setup.dictionary_for_id = [](std::uint8_t id) { return DefaultDeviceSetup(id).dictionary; };
    return setup;
}

}  // namespace tavikcan::sim
