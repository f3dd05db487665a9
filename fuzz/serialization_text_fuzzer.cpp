// The text encoding of SerializationInfo (how error records travel), both ways.
//
// Checked: a text either parses or fails with SerializationException; what parses
// re-encodes to a text that parses to the same record and re-encodes to itself. And the
// other way round: any record built through AddValue (the same input read as names,
// types and values) encodes to a text that reads back as the same record.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/serialization_info.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void ReadText(std::string_view text) {
    SerializationInfo info;
    try {
        info = SerializationInfo::FromText(text);
    } catch (const SerializationException&) {
        return;  // damaged text, refused with a message: fine
    }
    const std::string encoded = info.ToText();
    const SerializationInfo again = SerializationInfo::FromText(encoded);
    Check(again == info);
    Check(again.ToText() == encoded);
}

void BuildRecord(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    SerializationInfo info;
    while (input.remaining_bytes() > 0) {
        std::string name = input.ConsumeRandomLengthString(40);
        try {
            switch (input.ConsumeIntegralInRange(0, 4)) {
                case 0:
                    info.AddValue(std::move(name), input.ConsumeIntegral<std::int32_t>());
                    break;
                case 1:
                    info.AddValue(std::move(name), input.ConsumeIntegral<std::uint32_t>());
                    break;
                case 2:
                    info.AddValue(std::move(name), input.ConsumeIntegral<std::int64_t>());
                    break;
                case 3:
                    info.AddValue(std::move(name), input.ConsumeBool());
                    break;
                default:
                    info.AddValue(std::move(name), input.ConsumeRandomLengthString(200));
                    break;
            }
        } catch (const SerializationException&) {
            // A name that is already taken (or not allowed): refused, the record unchanged.
        }
    }
    Check(SerializationInfo::FromText(info.ToText()) == info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
    BuildRecord(data, size);
    return 0;
}
