// FileVersionInfo on Windows: the "FileVersion" text of a file's VERSIONINFO, found
// through the resource's translation table.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::FileVersionInfo;

std::string ProgramPath() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return Utf8(std::filesystem::path(std::wstring(buffer, length)));
}

TEST(WindowsFileVersion, TextComesFromTheBlockTheTranslationTableNames) {
    // The only block is German/Unicode; the text is not ASCII.
    const std::string path = DriverPath("TranslatedVersion");
    const auto info = FileVersionInfo::GetVersionInfo(path);
    EXPECT_EQ(info->FileName(), path);
    EXPECT_EQ(info->FileVersion(), "1.2.3.4 Prüfstand Ω");
}

TEST(WindowsFileVersion, FakeDriverCarriesTheVersionOfItsElfBuild) {
    EXPECT_EQ(FileVersionInfo::GetVersionInfo(FakeDriverPath())->FileVersion(), "9.8.7.6");
}

TEST(WindowsFileVersion, FilesWithoutVersionInformationGiveAnEmptyText) {
    // The test program has no VERSIONINFO; the other file does not exist.
    for (const std::string& path : {ProgramPath(), DriverPath("NoSuchDriver")}) {
        SCOPED_TRACE(path);
        const auto info = FileVersionInfo::GetVersionInfo(path);
        EXPECT_EQ(info->FileName(), path);
        EXPECT_EQ(info->FileVersion(), "");
    }
}

}  // namespace
