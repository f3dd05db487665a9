#include "tavikcan/events/tavik_can_pdo.h"

#include "tavikcan/driver/logging.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

std::string TavikCanPdo::ToString() const {
    // Every byte of Data, whatever Size says; no Data renders like an empty one.
    std::string text = Common::Logging::Format("CobID: {0:X} Data: ", cobId);
    static constexpr char kDigits[] = "0123456789abcdef";
    text.reserve(text.size() + data.size() * 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 0) {
            text.push_back('-');
        }
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0xF]);
    }
    return text;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
