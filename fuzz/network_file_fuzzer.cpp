// The network file reader (ReadNetworkText, master library) fed any text as the YAML of a
// network file, its DCF paths taken from the simulator's sample EDS folder.
//
// Checked: any text is read or refused with a MasterError of kind kBadFile whose message
// names the text ("fuzz.yml:..."), nothing else; what it reads holds what the reader
// promises (node ids 1..127, each once and none the master's; an identity of 0 is never
// kept; a heartbeat multiplier of 1 to 100); reading the same text again gives the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavikcan/master/master_error.h"
#include "tavikcan/master/network_file.h"

namespace {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool NotZero(const std::optional<std::uint32_t>& value) {
    return !value || *value != 0;
}

// The result as text, to compare two reads.
std::string Summary(const master::NetworkDescription& network) {
    std::string text =
        std::to_string(network.master.nodeId) + "/" + std::to_string(network.warnings.size());
    for (const master::SlaveDescription& slave : network.slaves) {
        text += ";" + slave.name + "=" + std::to_string(slave.nodeId) + "," +
                slave.dcf.generic_string() + "," + std::to_string(slave.pdos.size()) + "," +
                std::to_string(slave.sdo.size());
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path base = TAVIKCAN_SIM_EDS_DIR;
    master::NetworkDescription network;
    try {
        network = master::ReadNetworkText(text, base, "fuzz.yml");
    } catch (const master::MasterError& error) {
        Check(error.Kind() == master::Failure::kBadFile);
        Check(std::string_view(error.what()).substr(0, 9) == "fuzz.yml:");
        return 0;
    }
    bool used[256] = {};
    for (const master::SlaveDescription& slave : network.slaves) {
        Check(slave.nodeId >= 1 && slave.nodeId <= 127);
        Check(slave.nodeId != network.master.nodeId);
        Check(!used[slave.nodeId]);
        used[slave.nodeId] = true;
        const master::ExpectedIdentity& id = slave.identity;
        Check(NotZero(id.deviceType) && NotZero(id.vendorId) && NotZero(id.productCode) &&
              NotZero(id.revision) && NotZero(id.serial));
        Check(slave.heartbeatMultiplier >= 1.0 && slave.heartbeatMultiplier <= 100.0);
        Check(!slave.lss || (id.vendorId && id.productCode && id.revision && id.serial));
        for (const master::PdoDescription& pdo : slave.pdos) {
            Check(pdo.number >= 1 && pdo.number <= 512);
            Check(!pdo.cobId || (*pdo.cobId >= 1 && *pdo.cobId <= 0x7FF));
            Check(!pdo.mapping || pdo.mapping->size() <= 64);
        }
    }
    Check(network.master.nodeId == 255 ||
          (network.master.nodeId >= 1 && network.master.nodeId <= 127));
    Check(Summary(master::ReadNetworkText(text, base, "fuzz.yml")) == Summary(network));
    return 0;
}
