// Reads "FileVersion" from a file's VERSIONINFO resource.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_version.h"
#include "platform/text_conversion.h"

namespace Tavik::Metrology::Can::TavikCan::Interop::platform {

// Builds a list of string-table keys, those named by the file's own translation table first, and
// returns the text of the first key that is found.
std::string ReadFileVersionText(const std::string& path) {
    const std::u16string widePath = Utf8ToUtf16(path);
    const auto* name = reinterpret_cast<const wchar_t*>(widePath.c_str());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(name, &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<std::uint8_t> block(size);
    if (!::GetFileVersionInfoW(name, 0, size, block.data())) {
        return {};
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    // VerQueryValueW points this into block, so block must stay alive and unchanged while it is
    // used, and it is not freed separately.
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    std::vector<std::wstring> keys;
    if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translations), &translationBytes) &&
        translations != nullptr) {
        // Integer division drops an incomplete trailing entry.
        for (UINT i = 0; i < translationBytes / sizeof(Translation); ++i) {
            wchar_t key[64];
            // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\FileVersion;
            // the zero padding matters because the key is looked up as text.
            swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[i].language,
                     translations[i].codePage);
            keys.emplace_back(key);
        }
    }
    // Common fallbacks when the translation table is missing or points nowhere.
    keys.emplace_back(L"\\StringFileInfo\\040904b0\\FileVersion");
    keys.emplace_back(L"\\StringFileInfo\\040904e4\\FileVersion");
    for (const auto& key : keys) {
        wchar_t* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value),
                             &length) &&
            value != nullptr && length > 0) {
            // Copies up to the first NUL, so the text no longer depends on block when the function
            // returns.
            std::u16string text(reinterpret_cast<const char16_t*>(value));
            return Utf16ToUtf8(text);
        }
    }
    return {};
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop::platform
