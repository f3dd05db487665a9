// UTF-8 <-> UTF-16 conversion for the platform's wide-character calls. Malformed
// input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
