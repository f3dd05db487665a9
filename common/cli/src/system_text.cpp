/*
 * Keeps text in UTF-8 inside the program and converts it where it meets the system: arguments,
 * file paths and the console. Outside Windows, arguments pass through unchanged and the console is
 * left alone.
 */
#include "tavikcan/cli/system_text.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
#endif

namespace tavikcan::cli {

#ifdef _WIN32
namespace {

std::string WideToUtf8(const wchar_t* text) {
    // Asks for the size only, terminating null included: 1 for an empty text, 0 on failure.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();  // the terminating null
    return result;
}

// The console's output code page before UseUtf8Console; 0 while unchanged.
UINT previousOutputCodePage = 0;

// The code page belongs to the console and would outlast this process.
void RestoreConsoleCodePage() {
    if (previousOutputCodePage != 0) {
        SetConsoleOutputCP(previousOutputCodePage);
    }
}

}  // namespace
#endif

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) {
            arguments.push_back(WideToUtf8(wide[i]));
        }
        // The array and its strings are one block, so one call frees them, after the copies are
        // made.
        LocalFree(wide);
        return arguments;
    }
    // Out of memory: the narrow arguments are all there is.
#endif
    // With argc 0, skipping the program name would put the start of the range past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    // From char8_t the path is read as UTF-8; from plain char, Windows would use its ANSI code
    // page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void UseUtf8Console() {
#ifdef _WIN32
    const UINT current = GetConsoleOutputCP();  // 0: the process has no console
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        previousOutputCodePage = current;
        std::atexit(RestoreConsoleCodePage);
    }
#endif
}

}  // namespace tavikcan::cli
