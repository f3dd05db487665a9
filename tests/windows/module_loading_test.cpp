// Loading the driver DLL through LoadLibraryW: whatever name Load is given, the object
// holds the one module Windows maps for that file, and DllVersion names that module's
// full path and reads its VERSIONINFO. Names are UTF-8 and reach the wide-character
// calls intact, characters outside the Basic Multilingual Plane included.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::TavikCanInterface;
namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8) {
    return PathFromUtf8(utf8).wstring();
}

std::string Directory(const std::string& path) {
    return path.substr(0, path.find_last_of('\\'));
}

std::string LastComponent(const std::string& path) {
    return path.substr(path.find_last_of('\\') + 1);
}

TEST(WindowsModuleLoading, DllVersionNamesTheModulesFullPathWhateverNameWasLoaded) {
    const std::string path = FakeDriverPath();
    const std::string dir = Directory(path);
    const std::string binFolder = LastComponent(dir);
    for (const std::string& name : {
             std::string("FakeCanDriver.dll"),  // bare name: found beside the program
             std::string("FakeCanDriver"),      // Windows adds ".dll"
             std::string("fAKEcANdRIVER.DLL"),  // file names ignore case
             path,                              // the full path itself
             dir + "\\.\\FakeCanDriver.dll",    // a path that is not canonical
             dir + "\\..\\" + binFolder + "\\FakeCanDriver.dll",
         }) {
        SCOPED_TRACE(name);
        fake_driver::Reset();
        TavikCanInterface can;
        can.Load(name);
        EXPECT_TRUE(can.IsLoaded());
        ASSERT_NE(can.DllVersion(), nullptr);
        EXPECT_EQ(can.DllVersion()->FileName(), path);
        EXPECT_EQ(can.DllVersion()->FileVersion(), "9.8.7.6");
        EXPECT_EQ(can.DllName(), name) << "the name stays as the host gave it";
        // The loaded module is the one the tests talk to: its recorded calls move.
        can.UnregisterPdos();
        EXPECT_EQ(fake_driver::CallCount(fake_driver::Entry::UnregisterPDOs), 1u);
    }
}

TEST(WindowsModuleLoading, BareNameAndFullPathShareOneModuleAndItsReferences) {
    // A module no test links, so that it can leave the process.
    const std::string path = DriverPath("FakeCanDriverUnlinked");
    ASSERT_FALSE(ModuleIsLoaded(path));
    {
        TavikCanInterface byName;
        TavikCanInterface byPath;
        byName.Load("FakeCanDriverUnlinked.dll");
        byPath.Load(path);
        ASSERT_NE(byName.DllVersion(), nullptr);
        ASSERT_NE(byPath.DllVersion(), nullptr);
        EXPECT_EQ(byName.DllVersion()->FileName(), path);
        EXPECT_EQ(byPath.DllVersion()->FileName(), path);
        EXPECT_EQ(::GetModuleHandleW(L"FakeCanDriverUnlinked.dll"),
                  ::GetModuleHandleW(Wide(path).c_str()));

        // Each load holds one reference to the same module.
        byName.Free();
        EXPECT_TRUE(ModuleIsLoaded(path)) << "the full-path load still holds it";
        byPath.Free();
        EXPECT_FALSE(ModuleIsLoaded(path)) << "both references are gone";
    }
    EXPECT_FALSE(ModuleIsLoaded(path));
}

TEST(WindowsModuleLoading, NonAsciiPathSurvivesTheConversionToUtf16) {
    // Latin, Greek, CJK and a character that needs a surrogate pair in UTF-16.
    const fs::path dir =
        fs::temp_directory_path() / PathFromUtf8("tavikcan-Prüfstand-Ωμέγα-測定-🔧");
    RemoveTree(dir);
    fs::create_directories(dir);
    const fs::path copy = dir / PathFromUtf8("Tréiber-🔧.dll");
    fs::copy_file(PathFromUtf8(DriverPath("FakeCanDriverUnlinked")), copy);
    const std::string name = Utf8(copy);
    {
        TavikCanInterface can;
        can.Load(name);
        ASSERT_NE(can.DllVersion(), nullptr);
        EXPECT_EQ(can.DllVersion()->FileName(), name);
        EXPECT_EQ(can.DllVersion()->FileVersion(), "9.8.7.6");
        EXPECT_TRUE(ModuleIsLoaded(name));
        can.Free();
        EXPECT_FALSE(ModuleIsLoaded(name));
    }
    RemoveTree(dir);
}

TEST(WindowsModuleLoading, MissingNonAsciiNameIsReportedAsGiven) {
    const std::string name = "Fehlender-Tréiber-🔧.dll";
    TavikCanInterface can;
    try {
        can.Load(name);
        FAIL() << "no error";
    } catch (const Interop::DllNotFoundException& e) {
        EXPECT_STREQ(e.what(), ("Unable to load DLL (" + name + ").").c_str());
    }
    EXPECT_EQ(can.DllName(), name);
    EXPECT_EQ(can.DllVersion(), nullptr);
}

}  // namespace
