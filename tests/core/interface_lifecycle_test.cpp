// Construction, loading, binding, the call guard, Free and disposal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace {

using namespace tavikcan_test;
using Interop::TavikCanInterface;

// Each test drives a TavikCanInterface against a fake driver library and judges it by its getters,
// the exceptions it throws and the log lines it writes. The object's life is followed from
// construction through Load, guarded calls and Free to Dispose, together with the class-wide
// current instance that GetClass returns. The process holds state that tests share, namely the
// current instance, the loaded modules and the fake driver's settings. So a test builds its own
// object and, where the release of a library matters, first checks that the library is not loaded
// yet.
constexpr const char* kObjectName = "Tavik.Metrology.Can.TavikCan.Interop.TavikCanInterface";
// The guard puts the called method's name into the text, so this constant fits UnregisterPdos
// alone.
constexpr const char* kInvalidHandle =
    "TavikCanOpen DLL handle is invalid, call to method [UnregisterPdos] not allowed.";

// Brings a path to the form expected from FileName(): weakly_canonical makes it absolute and
// resolves links and dot parts as far as the path exists, so two spellings of one file compare
// equal.
std::string Absolute(const std::string& path) {
    return Utf8(std::filesystem::weakly_canonical(PathFromUtf8(path)));
}

TEST(InterfaceConstruction, NewObjectHasItsDefaultsAndIsCurrent) {
    TavikCanInterface can;
    EXPECT_EQ(can.DllName(), "TavikCANOpen.dll");
    EXPECT_FALSE(can.IsLoaded());
    // A null version is how an object without a bound driver answers, so the tests check the
    // pointer before they read through it.
    EXPECT_EQ(can.DllVersion(), nullptr);
    EXPECT_EQ(can.SdoRetryCount(), 2);
    EXPECT_EQ(TavikCanInterface::DefaultSdoRetryCount, 2u);
    EXPECT_FALSE(can.IsDisposed());
    EXPECT_FALSE(can.IsConnected());
    EXPECT_EQ(TavikCanInterface::GetClass(), &can);
}

TEST(InterfaceConstruction, ConstructionWritesNoLogLineAndTouchesNoDriver) {
    LogCapture capture;
    // Without the reset, driver calls made by earlier tests in the same process could be counted
    // against the constructor.
    fake_driver::Reset();
    TavikCanInterface can;
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(fake_driver::TotalCallCount(), 0u);
}

TEST(InterfaceConstruction, LatestObjectBecomesCurrentAndTheFirstStaysUsable) {
    TavikCanInterface first;
    {
        // This object takes over GetClass() at construction. After the scope ends the result is
        // null and not &first: the earlier object is not put back, although it is alive and
        // loaded.
        TavikCanInterface second;
        EXPECT_EQ(TavikCanInterface::GetClass(), &second);
        // 5 differs from the default of 2, so reading it back shows that the write reached this
        // object even though it is no longer the current one.
        first.SdoRetryCount(5);
        EXPECT_EQ(first.SdoRetryCount(), 5);
        first.Load(FakeDriverPath());
        EXPECT_TRUE(first.IsLoaded());
    }
    // Destroying the current instance clears it rather than leaving a dangling one.
    EXPECT_EQ(TavikCanInterface::GetClass(), nullptr);
}

TEST(InterfaceConstruction, SdoRetryCountStoresAnyValue) {
    TavikCanInterface can;
    // Zero and negative counts come back as they were given; the setter neither clamps nor throws.
    for (const std::int32_t value : {0, -1, 1, 1000}) {
        can.SdoRetryCount(value);
        EXPECT_EQ(can.SdoRetryCount(), value);
    }
}

TEST(CallGuard, RefusesBeforeLoadAndRunsFreeEachTime) {
    LogCapture capture;
    TavikCanInterface can;
    for (int i = 1; i <= 2; ++i) {
        try {
            can.UnregisterPdos();
            FAIL() << "no error";
        } catch (const Interop::InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), kInvalidHandle);
        }
        // Each refused call adds one "Free()" line, so the log holds one copy after the first
        // round and two after the second. The second round shows that the guard frees again even
        // when there is nothing left to free.
        EXPECT_EQ(capture.Lines(), std::vector<std::string>(static_cast<std::size_t>(i), "Free()"));
    }
}

TEST(CallGuard, RefusesOnADisposedObjectWithoutRunningFree) {
    TavikCanInterface can;
    can.Load(FakeDriverPath());
    can.Dispose();
    // Capturing starts after Dispose, so lines written by Load and Dispose do not count and the
    // log shows the refused call alone.
    LogCapture capture;
    try {
        can.UnregisterPdos();
        FAIL() << "no error";
    } catch (const Interop::ObjectDisposedException& e) {
        EXPECT_EQ(e.ObjectName(), kObjectName);
    }
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(CallGuard, DisposedWinsOverAMissingArgument) {
    TavikCanInterface can;
    can.Dispose();
    // Both calls have two faults, a disposed object and a null argument. The exception type tells
    // which check ran first.
    EXPECT_THROW(can.TransmitPdo(nullptr), Interop::ObjectDisposedException);
    EXPECT_THROW(can.RegisterPdo(nullptr), Interop::ObjectDisposedException);
}

TEST(DriverErrors, DriverResultBecomesTheErrorCodeAndTheMessage) {
    auto can = LoadedInterface();
    // The fake driver now answers -1 for this entry. The value passes unchanged into ErrorCode()
    // and to the end of the message, behind the name of the called method.
    fake_driver::SetDefaultResult(fake_driver::Entry::UnregisterPDOs, -1);
    try {
        can->UnregisterPdos();
        FAIL() << "no error";
    } catch (const Interop::TavikCanInteropException& e) {
        EXPECT_EQ(e.ErrorCode(), -1);
        EXPECT_STREQ(e.what(), "TavikCanInterface->UnregisterPdos: -1");
    }
}

TEST(Load, UnloadableFileRaisesDllNotFoundAndKeepsTheName) {
    TavikCanInterface can;
    const std::string name = "no-such-driver-here.dll";
    try {
        can.Load(name);
        FAIL() << "no error";
    } catch (const Interop::DllNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Unable to load DLL (no-such-driver-here.dll).");
    }
    // The name is stored even though the load failed, while the loaded flag and the version look
    // as they do on a new object.
    EXPECT_EQ(can.DllName(), name);
    EXPECT_FALSE(can.IsLoaded());
    EXPECT_EQ(can.DllVersion(), nullptr);
}

// The message stays the fixed one; why the platform's loader refused the file comes as
// the inner error, so that a host can show it: a file that is not there, and one that
// is there but is no library.
TEST(Load, FailureCarriesTheLoadersReasonAsInnerError) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "tavikcan-load-reason";
    // Clears what an aborted run may have left, so that NotALibrary.dll is written afresh and
    // NoSuchDriver.dll really is absent.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string notALibrary = Utf8(dir / "NotALibrary.dll");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // Load opens it.
    std::ofstream(PathFromUtf8(notALibrary)) << "this is text, not a library\n";

    for (const std::string& name : {Utf8(dir / "NoSuchDriver.dll"), notALibrary}) {
        SCOPED_TRACE(name);
        TavikCanInterface can;
        try {
            can.Load(name);
            FAIL() << "no error";
        } catch (const Interop::DllNotFoundException& e) {
            EXPECT_EQ(e.Message(), "Unable to load DLL (" + name + ").");
            // An ASSERT, because rethrowing a null exception_ptr in the next step would be
            // undefined behaviour.
            ASSERT_TRUE(e.InnerException()) << "no reason";
            try {
                // An exception_ptr cannot be read directly. Rethrowing it inside a try of its own
                // lets the catch clauses sort the reason by type.
                std::rethrow_exception(e.InnerException());
            } catch (const Interop::Exception& inner) {
                EXPECT_FALSE(inner.Message().empty());
                // dlerror() and the system message of the load both name the file.
                EXPECT_NE(inner.Message().find(name), std::string::npos) << inner.Message();
            } catch (...) {
                ADD_FAILURE() << "the inner error is no Exception";
            }
        }
        EXPECT_FALSE(can.IsLoaded());
    }
    fs::remove_all(dir);
}

TEST(Load, MissingEntryPointsNameTheFirstInTableOrder) {
    struct Case {
        const char* driver;
        const char* entryPoint;
    };
    // Each case pairs a driver library with the one entry point its error must name. The message
    // has room for a single name, so a library that lacks several is reported by the first one
    // missed.
    for (const Case& c : {Case{"FakeCanDriverNoRegisterEvents", "CAN_RegisterEvents"},
                          Case{"FakeCanDriverMissingSeveral", "CAN_GetFirmwareVersion"}}) {
        SCOPED_TRACE(c.driver);
        TavikCanInterface can;
        const std::string path = DriverPath(c.driver);
        try {
            can.Load(path);
            FAIL() << "no error";
        } catch (const Interop::EntryPointNotFoundException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unable to find entry point named ") +
                                                 c.entryPoint + " in DLL " + path + ".");
        }
        EXPECT_FALSE(can.IsLoaded());
        EXPECT_EQ(can.DllVersion(), nullptr);
        // By the time an entry point is missed the library is already open, so Load itself has to
        // give the reference back; the caller is left with an exception and an unloaded object.
        EXPECT_FALSE(ModuleIsLoaded(path)) << "the library was not released";
    }
}

TEST(Load, LoadedDriverIsBoundAndTracedWithItsVersion) {
    LogCapture capture;
    TavikCanInterface can;
    can.Load(FakeDriverPath());
    EXPECT_TRUE(can.IsLoaded());
    ASSERT_NE(can.DllVersion(), nullptr);
    // FileName() is the absolute path of the module that was loaded, whereas DllName() keeps the
    // text given to Load.
    EXPECT_EQ(can.DllVersion()->FileName(), Absolute(FakeDriverPath()));
    EXPECT_EQ(can.DllVersion()->FileVersion(), "9.8.7.6");
    // The whole log is compared, so a first load writes this one line and no "Free()" before it.
    EXPECT_EQ(capture.Lines(),
              std::vector<std::string>{"Loaded " + Absolute(FakeDriverPath()) + ", ver 9.8.7.6"});
    can.Free();
    EXPECT_EQ(can.DllVersion(), nullptr);
    EXPECT_FALSE(can.IsLoaded());
}

TEST(Load, BareDllNameFindsTheLibraryBesideTheProgram) {
    // "FakeCanDriver.dll" is the Windows file name; elsewhere the loader's ".dll"
    // convention finds libFakeCanDriver.so beside the executable.
    TavikCanInterface can;
    can.Load("FakeCanDriver.dll");
    EXPECT_EQ(can.DllName(), "FakeCanDriver.dll");
    ASSERT_NE(can.DllVersion(), nullptr);
    EXPECT_EQ(can.DllVersion()->FileName(), Absolute(FakeDriverPath()));
}

TEST(Load, WithoutArgumentsLoadsTheDefaultName) {
    TavikCanInterface can;
    // Whether a library of the default name can be found depends on the machine, so both outcomes
    // pass: a bound driver with that name in its path, or the error that names it. DllName() is
    // the same either way.
    try {
        can.Load();
        ASSERT_NE(can.DllVersion(), nullptr);
        EXPECT_NE(can.DllVersion()->FileName().find("TavikCANOpen"), std::string::npos);
    } catch (const Interop::DllNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Unable to load DLL (TavikCANOpen.dll).");
    }
    EXPECT_EQ(can.DllName(), "TavikCANOpen.dll");
}

// A private copy of the unlinked fake, so that a test may leave it loaded.
std::string PrivateDriverCopy(const std::string& tag) {
    namespace fs = std::filesystem;
    // The tag separates callers: "double-load" gives the folder tavikcan-double-load. Two tests
    // with one tag would meet in the same folder, where the removal below could hit a library that
    // is still loaded.
    const fs::path dir = fs::temp_directory_path() / ("tavikcan-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path copy = dir / LibraryFileName("FakeCanDriverUnlinked");
    fs::copy_file(PathFromUtf8(DriverPath("FakeCanDriverUnlinked")), copy);
    return Utf8(copy);
}

TEST(Load, SecondLoadBindsAfreshAndItsReferenceOutlivesOneFree) {
    const std::string path = PrivateDriverCopy("double-load");
    {
        TavikCanInterface can;
        can.Load(path);
        // The platform's loader counts references to a file. Two loads make two, the single Free
        // below drops one, and the module stays in the process.
        can.Load(path);
        EXPECT_TRUE(can.IsLoaded());
        can.Free();
        EXPECT_TRUE(ModuleIsLoaded(path)) << "the first load's reference is kept";
    }
    // The destructor does not release the leftover reference either, as the object no longer holds
    // a handle after Free.
    EXPECT_TRUE(ModuleIsLoaded(path));
}

TEST(Load, FailedSecondLoadLeavesIsLoadedUntilTheNextGuard) {
    TavikCanInterface can;
    can.Load(FakeDriverPath());
    EXPECT_THROW(can.Load("no-such-driver-here.dll"), Interop::DllNotFoundException);
    // The failed load has cleared the version but not this flag, so the two disagree for a while.
    // The old driver is out of reach all the same: the next guarded call throws, and the Free it
    // runs turns the flag off.
    EXPECT_TRUE(can.IsLoaded());
    EXPECT_EQ(can.DllVersion(), nullptr);
    EXPECT_THROW(can.UnregisterPdos(), Interop::InvalidOperationException);
    EXPECT_FALSE(can.IsLoaded());
}

TEST(Load, LongModulePathIsReadWhole) {
    // A path longer than the 512-unit buffer of the classic call.
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "tavikcan-long-path";
    RemoveTree(dir);
    fs::path deep = dir;
    // A round adds a separator and 40 letters, so the loop ends with a path of 600 to 640 bytes,
    // before the file name is added. The length is spread over many folders because file systems
    // limit a single name, often to 255.
    while (Utf8(deep).size() < 600) {
        deep /= std::string(40, 'd');
    }
    fs::create_directories(deep);
    const fs::path copy = deep / LibraryFileName("FakeCanDriverUnlinked");
    fs::copy_file(PathFromUtf8(DriverPath("FakeCanDriverUnlinked")), copy);
    {
        // The inner scope destroys the object, and so releases the library, before the tree is
        // removed; Windows does not delete a library that is in use.
        TavikCanInterface can;
        can.Load(Utf8(copy));
        ASSERT_NE(can.DllVersion(), nullptr);
        EXPECT_EQ(can.DllVersion()->FileName(), Utf8(copy));
        EXPECT_EQ(can.DllVersion()->FileVersion(), "9.8.7.6");
    }
    RemoveTree(dir);
}

TEST(Load, FileWithoutVersionInformationHasAnEmptyVersion) {
    // Unreadable version information gives an empty text, never an error.
    auto info = Interop::FileVersionInfo::GetVersionInfo("/definitely/not/there");
    // The path is kept as given although nothing could be read from it; the empty version is the
    // only sign.
    EXPECT_EQ(info->FileName(), "/definitely/not/there");
    EXPECT_EQ(info->FileVersion(), "");
}

TEST(Free, WorksOnANeverLoadedObjectAndTraces) {
    LogCapture capture;
    TavikCanInterface can;
    EXPECT_NO_THROW(can.Free());
    // Free traces even when it has nothing to release, which is what lets the guard tests count
    // its runs by this line.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Free()"});
}

TEST(Free, ReleasesTheLibrary) {
    const std::string path = DriverPath("FakeCanDriverUnlinked");
    // Were the library already held by something else, it would remain loaded after Free and the
    // last check would fail for a reason outside this object.
    ASSERT_FALSE(ModuleIsLoaded(path));
    TavikCanInterface can;
    can.Load(path);
    EXPECT_TRUE(ModuleIsLoaded(path));
    can.Free();
    EXPECT_FALSE(ModuleIsLoaded(path));
}

TEST(Disposal, DisposedObjectRefusesWhatNeedsItAndKeepsTheRest) {
    TavikCanInterface can;
    can.Load(FakeDriverPath());
    can.Dispose();
    EXPECT_TRUE(can.IsDisposed());
    // Runs one call and expects the disposed error with the full class name. A call that does not
    // throw is recorded and the next ones still run, so one pass shows every member that fails to
    // refuse. An exception of another type is not caught here and ends the test.
    const auto expectDisposed = [](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const Interop::ObjectDisposedException& e) {
            EXPECT_EQ(e.ObjectName(), kObjectName);
        }
    };
    expectDisposed([&] { can.Load(FakeDriverPath()); });
    expectDisposed([&] { (void)can.DllName(); });
    expectDisposed([&] { can.DllName("x.dll"); });
    expectDisposed([&] { (void)can.IsLoaded(); });
    expectDisposed([&] { (void)can.DllVersion(); });
    expectDisposed([&] { can.SetPdoBufferSize(1); });
    expectDisposed([&] { can.RegisterEvents(nullptr, nullptr); });
    // From here on come the members that still work after Dispose: the retry count, the connection
    // flag, Free and a second Dispose.
    can.SdoRetryCount(7);
    EXPECT_EQ(can.SdoRetryCount(), 7);
    EXPECT_FALSE(can.IsConnected());
    EXPECT_NO_THROW(can.Free());
    EXPECT_EQ(TavikCanInterface::GetClass(), &can) << "disposal keeps the current instance";
    EXPECT_NO_THROW(can.Dispose());
}

TEST(Disposal, DerivedClassReportsItsOwnName) {
    struct Derived : TavikCanInterface {};
    Derived can;
    can.Dispose();
    try {
        (void)can.IsLoaded();
        FAIL() << "no error";
    } catch (const Interop::ObjectDisposedException& e) {
        EXPECT_NE(e.ObjectName(), kObjectName);
        // The name follows the object's own type, not the base class. How a local struct's full
        // name is written differs between platforms, hence a search for the part that is certain.
        EXPECT_NE(e.ObjectName().find("Derived"), std::string::npos) << e.ObjectName();
    }
}

TEST(Disposal, DestroyingAnUndisposedObjectReleasesTheLibrary) {
    const std::string path = DriverPath("FakeCanDriverUnlinked");
    ASSERT_FALSE(ModuleIsLoaded(path));
    {
        TavikCanInterface can;
        // Neither Free nor Dispose is called, so the end of this scope is the only thing that can
        // release the library.
        can.Load(path);
    }
    EXPECT_FALSE(ModuleIsLoaded(path));
}

}  // namespace
