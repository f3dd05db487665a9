// Loading, binding and releasing the driver library; the call guard and the error
// factories every driver operation uses.
#include <cstring>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/text_conversion.h"
#include "tavikcan/core/exceptions.h"
#include "tavikcan/core/tavik_can_interface.h"
#include "tavikcan/core/tavik_can_interop_exception.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

// dlsym and GetProcAddress hand out untyped addresses; copy the bits into the
// slot's function-pointer type rather than cast between object and function pointers.
template <class Fn>
Fn AsFunction(void* address) noexcept {
    static_assert(sizeof(Fn) == sizeof(void*));
    Fn function = nullptr;
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

template <class Fn>
const void* AddressOf(Fn function) noexcept {
    const void* address = nullptr;
    std::memcpy(&address, &function, sizeof(address));
    return address;
}

template <class Fn>
void Bind(std::atomic<Fn>& slot, void* module, const char* name) {
    slot.store(AsFunction<Fn>(platform::GetProcAddress(module, name)), std::memory_order_relaxed);
}

}  // namespace

#define TAVIKCAN_FOR_EACH_SLOT(X)                              \
    X(lpfconnect, "CAN_Connect")                               \
    X(lpfdisconnect, "CAN_Disconnect")                         \
    X(lpfenumeratebridges, "CAN_EnumerateBridges")             \
    X(lpfsettcptimeout, "CAN_SetTCPTimeout")                   \
    X(lpfgetfirmwareversion, "CAN_GetFirmwareVersion")         \
    X(lpfgetbridgeconfiguration, "CAN_GetBridgeConfiguration") \
    X(lpfsetbridgeconfiguration, "CAN_SetBridgeConfiguration") \
    X(lpfresetbridge, "CAN_ResetBridge")                       \
    X(lpfsetipaddress, "CAN_SetIPAddress")                     \
    X(lpfgetlastbridgeerror, "CAN_GetLastBridgeError")         \
    X(lpfgetbridgeresetcode, "CAN_GetBridgeResetCode")         \
    X(lpftransmitpdo, "CAN_TransmitPDO")                       \
    X(lpfrequestpdo, "CAN_RequestPDO")                         \
    X(lpfregisterpdo, "CAN_RegisterPDO")                       \
    X(lpfunregisterpdos, "CAN_UnregisterPDOs")                 \
    X(lpfsetpdobuffersize, "CAN_SetPDOBufferSize")             \
    X(lpfgetpdo, "CAN_GetPDO")                                 \
    X(lpfsdoread, "CAN_SDORead")                               \
    X(lpfsdowrite, "CAN_SDOWrite")                             \
    X(lpfenumeratenodes, "CAN_EnumerateNodes")                 \
    X(lpffindnode, "CAN_FindNode")                             \
    X(lpfsetnodestate, "CAN_SetNodeState")                     \
    X(lpfgetnodestate, "CAN_GetNodeState")                     \
    X(lpfregisterevents, "CAN_RegisterEvents")

void TavikCanInterface::InitializeFunctionPointers() noexcept {
#define TAVIKCAN_CLEAR(slot, name) slot.store(nullptr, std::memory_order_relaxed);
    TAVIKCAN_FOR_EACH_SLOT(TAVIKCAN_CLEAR)
#undef TAVIKCAN_CLEAR
}

void TavikCanInterface::SetFunctionPointers() {
    void* module = hTavikCanModule.load();
#define TAVIKCAN_BIND(slot, name) Bind(slot, module, name);
    TAVIKCAN_FOR_EACH_SLOT(TAVIKCAN_BIND)
#undef TAVIKCAN_BIND
}

bool TavikCanInterface::ValidateFunctionPointer(const void* pFunction, const char* function) {
    if (pFunction != nullptr) {
        return true;
    }
    Free();
    std::rethrow_exception(NewEntryPointNotFoundException(function, tavikCanDllName));
}

void TavikCanInterface::ValidateFunctionPointers() {
    // Table order: the first missing entry point is the one reported.
#define TAVIKCAN_VALIDATE(slot, name) ValidateFunctionPointer(AddressOf(slot.load()), name);
    TAVIKCAN_FOR_EACH_SLOT(TAVIKCAN_VALIDATE)
#undef TAVIKCAN_VALIDATE
}

#undef TAVIKCAN_FOR_EACH_SLOT

void TavikCanInterface::Load() {
    Load(tavikCanDllName);
}

void TavikCanInterface::Load(const std::string& fileName) {
    ThrowIfDisposed();
    const std::u16string wideName = platform::Utf8ToUtf16(fileName);
    tavikCanDllName = fileName;
    // A handle already held is overwritten without being released: its reference
    // stays with the module (callers rely on a second Load not unloading the first).
    std::string loadError;
    void* module = platform::LoadLibraryW(wideName.c_str(), &loadError);
    hTavikCanModule.store(module);
    if (module != nullptr) {
        void* loaded = platform::GetModuleHandleW(wideName.c_str());
        // The path is read whole, however long; reading version information never
        // raises, so the handle is never left with unbound slots.
        const std::string path = platform::GetModuleFileName(loaded != nullptr ? loaded : module);
        auto version = FileVersionInfo::GetVersionInfo(path);
        const std::lock_guard lock(bindingMutex);
        dllVersion = std::move(version);
    }
    if (module == nullptr) {
        // The message is fixed; the loader's own reason travels as the inner error.
        std::exception_ptr reason;
        if (!loadError.empty()) {
            reason = std::make_exception_ptr(Exception(loadError));
        }
        throw DllNotFoundException("Unable to load DLL (" + tavikCanDllName + ").", reason);
    }
    SetFunctionPointers();
    ValidateFunctionPointers();
    isLoaded.store(true);
    if (log->IsTraceEnabled()) {
        if (const auto version = DllVersionRecord()) {
            log->Trace(Common::Logging::Format("Loaded {0}, ver {1}", version->FileName(),
                                               version->FileVersion()));
        }
    }
}

void TavikCanInterface::Free() noexcept {
    // Free runs on host threads only (a refused guard runs it too, so two host threads
    // may get here at once); the lock makes each run whole. The library itself is
    // released outside the lock: its unloading runs driver code.
    void* module = nullptr;
    std::shared_ptr<const FileVersionInfo> version;
    {
        const std::lock_guard lock(bindingMutex);
        isLoaded.store(false);
        module = hTavikCanModule.exchange(nullptr);
        InitializeFunctionPointers();
        version = std::move(dllVersion);
        registeredPdos.clear();
    }
    if (module != nullptr) {
        platform::FreeLibrary(module);
    }
    try {
        if (log->IsTraceEnabled()) {
            log->Trace("Free()");
        }
    } catch (...) {
        // Free raises nothing, not even for a log line that could not be written.
    }
}

// ---- Call guard and error factories ----------------------------------------------------

std::exception_ptr TavikCanInterface::ValidateDllEntryStatus(const char* function) {
    if (isDisposed.load()) {
        return std::make_exception_ptr(ObjectDisposedException(ObjectName()));
    }
    if (hTavikCanModule.load() == nullptr) {
        return NewInvalidDllHandleInvalidOpException(function);
    }
    return nullptr;
}

void TavikCanInterface::RaiseGuardError(const char* function) {
    std::exception_ptr error = ValidateDllEntryStatus(function);
    if (!error) {
        // The state changed between the inline test and this one; refuse anyway
        // rather than call a slot that may be null.
        error = NewInvalidDllHandleInvalidOpException(function);
    }
    std::rethrow_exception(error);
}

TavikCanInteropException TavikCanInterface::NewTavikCanException(const std::string& function,
                                                                 std::int32_t retVal) {
    return TavikCanInteropException(
        "TavikCanInterface->" + function + ": " + std::to_string(retVal), retVal);
}

void TavikCanInterface::RaiseDriverError(const char* function, std::int32_t retVal) {
    throw NewTavikCanException(function, retVal);
}

std::exception_ptr TavikCanInterface::NewEntryPointNotFoundException(const std::string& function,
                                                                     const std::string& dll) {
    if (dll.empty()) {
        return std::make_exception_ptr(EntryPointNotFoundException(
            "Unable to find entry point named " + function + " in Acquisition DLL."));
    }
    return std::make_exception_ptr(EntryPointNotFoundException("Unable to find entry point named " +
                                                               function + " in DLL " + dll + "."));
}

std::exception_ptr TavikCanInterface::NewInvalidDllHandleInvalidOpException(const char* function) {
    Free();
    return std::make_exception_ptr(InvalidOperationException(
        std::string("TavikCanOpen DLL handle is invalid, call to method [") + function +
        "] not allowed."));
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
