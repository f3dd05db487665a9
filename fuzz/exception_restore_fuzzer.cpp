// Exception::Restore, fed the record of an error as it arrives in text form (nested inner
// errors included).
//
// Checked: a record that cannot be restored fails with SerializationException only; a
// restored error is of the kind the record names (when the library knows it), and its
// own record restores to an error that writes exactly the same record again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/serialization_info.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

SerializationInfo RecordOf(const std::exception_ptr& error) {
    SerializationInfo record;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        e.GetObjectData(&record, StreamingContext{});
    } catch (...) {
        std::abort();  // Restore makes nothing but the library's own kinds
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SerializationInfo record;
    std::exception_ptr restored;
    try {
        record = SerializationInfo::FromText(
            std::string_view(reinterpret_cast<const char*>(data), size));
        restored = Exception::Restore(record);
    } catch (const SerializationException&) {
        return 0;  // a damaged text or an incomplete record, refused with a message: fine
    }
    Check(restored != nullptr);
    // From here on nothing may fail: the error's own record is always complete.
    const SerializationInfo written = RecordOf(restored);
    const std::string& kind = written.GetString("ClassName");
    Check(kind == record.GetString("ClassName") ||
          kind == "Tavik.Metrology.Can.TavikCan.Interop.Exception");
    Check(RecordOf(Exception::Restore(written)) == written);
    return 0;
}
