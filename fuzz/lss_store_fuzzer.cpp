// The LSS store file's reader on any text: it takes it or refuses it with a line number,
// and what it takes, written again, reads back to the same entries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lss/lss_store.h"
#include "tavikcan/sim/errors.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Same(const tavikcan::sim::LssStore::Entries& a, const tavikcan::sim::LssStore::Entries& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.node_id != j->second.node_id ||
            i->second.bit_rate != j->second.bit_rate) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavikcan::sim::LssStore;
    const std::string text(reinterpret_cast<const char*>(data), size);
    LssStore::Entries entries;
    try {
        entries = LssStore::Parse(text);
    } catch (const tavikcan::sim::SimulatorError& error) {
        Check(std::string(error.what()).rfind("line ", 0) == 0);
        return 0;
    }
    const std::string written = LssStore::Format(entries);
    Check(Same(LssStore::Parse(written), entries));
    Check(LssStore::Format(LssStore::Parse(written)) == written);
    return 0;
}
