// Construction, properties, disposal and destruction of TavikCanInterface.
#include "tavikcan/core/tavik_can_interface.h"

#include <string>
#include <typeinfo>

#include "core/notification_gate.h"
#include "events/api_events.h"
#include "events/dispatcher.h"
#include "tavikcan/core/exceptions.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace Tavik::Metrology::Can::TavikCan::Interop {

std::atomic<TavikCanInterface*> TavikCanInterface::tavikCanInstance{nullptr};
constinit std::atomic<Common::Logging::ILog*> TavikCanInterface::ClassLogger::fetched{nullptr};

Common::Logging::ILog& TavikCanInterface::ClassLogger::Fetch() {
    // LogManager hands out one logger per name for the process's lifetime, so threads
    // racing here store the same pointer.
    Common::Logging::ILog& logger = Common::Logging::LogManager::GetLogger("TavikCANopen");
    fetched.store(&logger, std::memory_order_release);
    return logger;
}

// Defined here too, so that the library exports the constant: a host built without
// optimisation that binds it to a reference (EXPECT_EQ, std::max) links against this
// copy (on Windows the class is imported, and the inline variable alone is not).
constexpr std::uint32_t TavikCanInterface::DefaultSdoRetryCount;

TavikCanInterface::TavikCanInterface() : tavikCanDllName("TavikCANOpen.dll") {
    InitializeFunctionPointers();
    sdoRetryCount.store(static_cast<std::int32_t>(DefaultSdoRetryCount));
    apiEvents = std::make_unique<ApiEvents>();
    apiPdoReceived = &ApiRecvPdo;
    apiEmcyReceived = &ApiRecvEmcy;
    pdoDispatcher = PdoDispatcher::Start("Pdo Receive", *log);
    emcyDispatcher = EmcyDispatcher::Start("Emcy Receive", *log);
    sdoWriteTimer.Reset();
    sdoReadTimer.Reset();
    // Become the current instance only once fully built: a notification arriving
    // during construction must not meet an object without its dispatchers.
    tavikCanInstance.store(this, std::memory_order_seq_cst);
}

TavikCanInterface::~TavikCanInterface() {
    // From here on no notification can reach this object, and none still runs in it.
    detail::NotificationGate::Release(tavikCanInstance, this);
    StopDispatchers();
    // Finalises an object never disposed. A disposal that another thread claimed (a
    // subscriber disposing while the host destroys) may still be running: the members
    // it uses must outlive it.
    Finalize();
    WaitForDisposal();
}

TavikCanInterface* TavikCanInterface::GetClass() noexcept {
    return tavikCanInstance.load(std::memory_order_seq_cst);
}

std::string TavikCanInterface::ObjectName() const {
    // The full name of the object's own class, dot-separated; a derived class gives
    // its own name.
    const char* mangled = typeid(*this).name();
    std::string name = mangled;
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        name = demangled;
    }
    std::free(demangled);
#endif
    std::string dotted;
    dotted.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            dotted.push_back('.');
            ++i;
        } else {
            dotted.push_back(name[i]);
        }
    }
    return dotted;
}

void TavikCanInterface::ThrowIfDisposed() const {
    if (isDisposed.load(std::memory_order_relaxed)) {
        throw ObjectDisposedException(ObjectName());
    }
}

// ---- Properties ---------------------------------------------------------------------

std::string TavikCanInterface::DllName() const {
    ThrowIfDisposed();
    return tavikCanDllName;
}

void TavikCanInterface::DllName(std::string value) {
    ThrowIfDisposed();
    tavikCanDllName = std::move(value);
}

bool TavikCanInterface::IsLoaded() const {
    ThrowIfDisposed();
    return isLoaded.load();
}

std::shared_ptr<const FileVersionInfo> TavikCanInterface::DllVersion() const {
    ThrowIfDisposed();
    return hTavikCanModule.load() != nullptr ? DllVersionRecord() : nullptr;
}

std::shared_ptr<const FileVersionInfo> TavikCanInterface::DllVersionRecord() const {
    const std::lock_guard lock(bindingMutex);
    return dllVersion;
}

std::int32_t TavikCanInterface::SdoRetryCount() const noexcept {
    return sdoRetryCount.load();
}
void TavikCanInterface::SdoRetryCount(std::int32_t value) noexcept {
    sdoRetryCount.store(value);
}
bool TavikCanInterface::IsDisposed() const noexcept {
    return isDisposed.load();
}
bool TavikCanInterface::IsConnected() const noexcept {
    return isConnected.load();
}
std::uint64_t TavikCanInterface::PdoOverrunCount() const noexcept {
    return pdoOverrunCount.load(std::memory_order_relaxed);
}

// ---- Disposal -------------------------------------------------------------------------

void TavikCanInterface::Dispose() {
    Dispose(true);
    // The destructor's finalisation path finds the disposal claimed: there is nothing
    // more to suppress.
}

void TavikCanInterface::Dispose(bool disposing) {
    // Claimed in one step: of two threads disposing at once, one does the work and the
    // other returns at once (it must not wait: it may be a subscriber that the first
    // is joining). From here on notifications drop out and the guard refuses.
    if (isDisposed.exchange(true)) {
        return;
    }
    if (disposing) {
        // Stop and join both dispatcher threads before their events go away, so that
        // neither waits on or signals a closed event. From inside a subscriber the
        // dispatcher's own thread is left to finish on its own instead.
        StopDispatchers();
    }
    Free();
    apiEvents.reset();
    // Notified under the lock: a destructor waiting in WaitForDisposal() cannot return,
    // and destroy the condition variable, before notify_all() is done with it.
    const std::lock_guard lock(bindingMutex);
    disposalFinished = true;
    disposalDone.notify_all();
}

void TavikCanInterface::WaitForDisposal() noexcept {
    std::unique_lock lock(bindingMutex);
    disposalDone.wait(lock, [this] { return disposalFinished; });
}

void TavikCanInterface::Finalize() {
    Dispose(false);
}

void TavikCanInterface::StopDispatchers() noexcept {
    if (pdoDispatcher) {
        pdoDispatcher->Stop();
    }
    if (emcyDispatcher) {
        emcyDispatcher->Stop();
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
