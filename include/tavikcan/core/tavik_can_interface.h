/// \file
/// TavikCanInterface: the one object through which a host uses the bridge's driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavikcan/bridge/tavik_can_bridge_address.h"
#include "tavikcan/core/array.h"
#include "tavikcan/core/detail/stopwatch.h"
#include "tavikcan/core/file_version_info.h"
#include "tavikcan/driver/can_entry_points.h"
#include "tavikcan/driver/logging.h"
#include "tavikcan/events/tavik_can_emergency.h"
#include "tavikcan/events/tavik_can_pdo.h"
#include "tavikcan/export.h"
#include "tavikcan/sdo/tavik_can_sdo.h"

namespace Tavik::Metrology::Can::TavikCan::Interop {

class ApiEvents;
class TavikCanInteropException;
namespace detail {
template <class Entry>
class Dispatcher;
}

/// The one object through which a host uses the bridge's driver.
///
/// It loads the driver library at run time, binds its 24 CAN_ entry points, and offers
/// bridges, nodes, SDO transfers with retries and PDOs; received PDOs and emergency
/// messages reach the host's subscribers (RegisterEvents) on two dispatcher threads of
/// the object, "Pdo Receive" and "Emcy Receive". A failed driver call raises
/// TavikCanInteropException (TavikCanInteropSdoException for an SDO transfer); a call
/// before Load or after Dispose raises InvalidOperationException or
/// ObjectDisposedException.
///
/// \threading
/// - Every public operation runs on the calling host thread. Operations may run on
///   several host threads at once (the driver decides what it serialises), but the
///   host does not run Load, Free or disposal while other operations on the same
///   object are running.
/// - Subscribers run on the dispatcher threads, one entry at a time in arrival order,
///   never on the driver's thread and never under a lock of the library. A PDO
///   subscriber must not call TransmitPdo or RequestPdo. A subscriber may call
///   RegisterEvents, Dispose, or even destroy the object; all three are safe there.
/// - The driver's notifications always reach the most recently constructed object
///   (GetClass), whichever object registered them.
class TAVIKCAN_API TavikCanInterface {
  public:
    /// Receives one PDO; the argument is null for an announced PDO the driver no
    /// longer had.
    /// \threading Runs on the object's thread "Pdo Receive", one PDO at a time in arrival
    /// order, with no lock of the library held. It must not call TransmitPdo or RequestPdo
    /// (they report a failed assertion through Diagnostics there); it may call RegisterEvents,
    /// Dispose or destroy the object. A long subscriber delays the PDOs behind it, not the driver.
    /// An exception it throws is logged and the next PDO is delivered.
    using PdoReceivedCallback = std::function<void(std::shared_ptr<TavikCanPdo> pdo)>;
    /// Receives one emergency message.
    /// \threading Runs on the object's thread "Emcy Receive", one message at a time in
    /// arrival order, with no lock of the library held. It may call any operation,
    /// RegisterEvents, Dispose, or destroy the object. An exception it throws is logged and
    /// the next message is delivered.
    using EmergencyReceivedCallback =
        std::function<void(std::shared_ptr<TavikCanEmergency> emergency)>;

    /// Initial value of SdoRetryCount: the largest number of attempts of one transfer.
    static constexpr std::uint32_t DefaultSdoRetryCount = 2;

    /// Sets the defaults, becomes the current instance and starts both dispatcher
    /// threads. Touches no driver and writes no log line.
    TavikCanInterface();
    /// Stops and joins both dispatcher threads, clears the current instance if it is
    /// this object (waiting for a notification in flight to finish), and releases the
    /// driver library if the object was never disposed.
    virtual ~TavikCanInterface();

    TavikCanInterface(const TavikCanInterface&) = delete;
    TavikCanInterface& operator=(const TavikCanInterface&) = delete;

    /// The current instance: the most recently constructed object still alive, or null.
    static TavikCanInterface* GetClass() noexcept;

    // ---- Loading and releasing the driver -------------------------------------------

    /// Loads the driver library `fileName` (a bare name or a path, UTF-8) and binds its
    /// 24 entry points. A bare name is looked up beside the executable first, then (not
    /// on Windows) beside libtavikcan itself, then along the system's search path; on
    /// Linux a bare "X.dll" is also tried as "libX.so". DllNotFoundException when it
    /// cannot be loaded, EntryPointNotFoundException (after Free) when an entry point
    /// is missing.
    void Load(const std::string& fileName);
    /// Load(DllName()).
    void Load();
    /// Releases the driver library and clears the binding. Works in every state,
    /// raises nothing.
    void Free() noexcept;

    // ---- Properties -----------------------------------------------------------------

    /// File name of the driver library, default "TavikCANOpen.dll". Storing a name
    /// loads nothing; it applies to the next Load(). ObjectDisposedException after
    /// disposal.
    std::string DllName() const;
    /// Sets the file name for the next Load(). ObjectDisposedException after disposal.
    void DllName(std::string value);
    /// ObjectDisposedException after disposal.
    bool IsLoaded() const;
    /// Version record of the loaded driver file (its FileName is the module's full
    /// path), or null while no library handle is held.
    std::shared_ptr<const FileVersionInfo> DllVersion() const;
    /// Largest number of attempts of one SDO transfer; any value is stored unchanged
    /// (0 and negative values still make one attempt).
    std::int32_t SdoRetryCount() const noexcept;
    /// Sets the largest number of attempts of one SDO transfer.
    void SdoRetryCount(std::int32_t value) noexcept;
    /// Whether Dispose has run (or is running).
    bool IsDisposed() const noexcept;
    /// Whether a Connect succeeded and no Disconnect, SetBridgeConfiguration or ResetBridge
    /// ended it since.
    bool IsConnected() const noexcept;
    /// How many PDO notifications, since construction, came with the driver's overrun
    /// flag: each one means the driver's PDO buffer overflowed and at least one received
    /// PDO was lost before the library could fetch it. The PDOs that remained are still
    /// delivered. The first overrun after a notification without one also writes one
    /// Error line, so a lasting overload is logged once, not once per PDO. Safe from any
    /// thread, also after disposal.
    std::uint64_t PdoOverrunCount() const noexcept;

    // ---- Bridges and connection ------------------------------------------------------

    /// Fills `bridges` (its length is the capacity) with the bridges the driver finds
    /// and sets `numberOfBridges`.
    void EnumerateBridges(const Array<std::shared_ptr<TavikCanBridgeAddress>>& bridges,
                          std::int32_t& numberOfBridges);
    /// Connects to `address`; with `checkForOpenConnection` a connection the driver
    /// already holds is reused instead (and Disconnect then leaves it open).
    void Connect(const std::shared_ptr<TavikCanBridgeAddress>& address,
                 bool checkForOpenConnection);
    /// Connect(address, false): always opens a connection of its own.
    void Connect(const std::shared_ptr<TavikCanBridgeAddress>& address);
    /// Closes the connection (unless Connect reused one the driver already held).
    void Disconnect();

    // ---- Bridge maintenance ----------------------------------------------------------

    /// Ends the connection state whatever the driver answers.
    void SetBridgeConfiguration(std::uint8_t nodeId, std::int32_t baudRate);
    /// The bridge's own CAN node id and its bit-rate index (CiA 305; see the driver's
    /// TAVIKCAN_BAUD_ values).
    void GetBridgeConfiguration(std::uint8_t& nodeId, std::int32_t& baudRate);
    /// The bridge's firmware version.
    void GetFirmwareVersion(std::uint8_t& major, std::uint8_t& minor);
    /// The bridge's last error: 0 for none, otherwise the class the driver reports.
    std::int32_t GetLastBridgeError();
    /// Why the bridge last restarted (the driver's reset code).
    std::int32_t GetLastBridgeResetCode();
    /// Ends the connection state whatever the driver answers.
    void ResetBridge();
    /// The driver's time-out of the TCP connection and of every wait for the bridge, in ms.
    void SetTcpTimeout(std::int32_t timeout);
    /// Gives the bridge at `address` (its MAC address) the IPv4 address of `address`.
    void SetIPAddress(const std::shared_ptr<TavikCanBridgeAddress>& address);

    // ---- Nodes -----------------------------------------------------------------------

    /// The driver's 128-entry node table; 2 marks a detected node.
    ByteArray EnumerateNodes();
    /// Probes node `nodeId`; returns the driver's answer (the open driver: 2 when the node
    /// answered, 0 when not).
    std::uint8_t FindNode(std::uint8_t nodeId);
    /// Passes the low 8 bits of `nodeId`; returns the state byte (0 to 255).
    std::int32_t GetNodeState(std::int32_t nodeId);
    /// Passes the low 8 bits of both arguments.
    void SetNodeState(std::int32_t nodeId, std::int32_t nmtCommand);

    // ---- SDO transfer ----------------------------------------------------------------

    /// Reads one object-dictionary entry into `sdo` (Result, and Data below 1024
    /// bytes), with up to SdoRetryCount attempts.
    void SdoRead(const std::shared_ptr<TavikCanSdo>& sdo);
    /// Writes BufferSize bytes of `sdo`'s Data, with up to SdoRetryCount attempts.
    void SdoWrite(const std::shared_ptr<TavikCanSdo>& sdo);

    // ---- PDOs ------------------------------------------------------------------------

    /// One received PDO, or null when none is pending.
    std::shared_ptr<TavikCanPdo> GetPdo();
    /// Sends `pdo` (its COB-ID, Size and the first Size bytes of Data).
    /// Not from the PDO subscriber (a failed assertion through Diagnostics there).
    void TransmitPdo(const std::shared_ptr<TavikCanPdo>& pdo);
    /// Sends a remote request for `pdo`'s COB-ID; the answer arrives as a received PDO.
    /// Not from the PDO subscriber (a failed assertion through Diagnostics there).
    void RequestPdo(const std::shared_ptr<TavikCanPdo>& pdo);
    /// Registers a COB-ID with the driver once; later calls for it do nothing.
    void RegisterPdo(const std::shared_ptr<TavikCanPdo>& pdo);
    /// Unregisters every COB-ID registered with RegisterPdo.
    void UnregisterPdos();
    /// Sets the number of received PDOs the driver buffers until GetPdo fetches them.
    void SetPdoBufferSize(std::int32_t bufferSize);

    // ---- Notifications ---------------------------------------------------------------

    /// Switches the driver's notifications on or off, for the whole process.
    void RegisterApiEvents(bool registerEvents);
    /// Stores the two subscribers (either may be empty). Works before Load; safe to
    /// call from inside a subscriber.
    void RegisterEvents(PdoReceivedCallback pdoReceivedCallback,
                        EmergencyReceivedCallback emergencyReceivedCallback);

    /// Producer of the PDO dispatcher: fetches `numberOfPdos` PDOs and queues them.
    /// Runs on the driver's notification thread (or a host thread that calls it).
    void ApiPdoReceiveEvent(std::int32_t numberOfPdos, std::int32_t overrun);
    /// Producer of the emergency dispatcher: queues one emergency message.
    void ApiEmergencyErrorEvent(std::int32_t errorType, std::int32_t bridgeError,
                                CAN_EMCYMSG emergencyMessage, std::uint8_t nodeId);

    // ---- Disposal --------------------------------------------------------------------

    /// Stops the dispatchers, closes their events, releases the driver library.
    /// Takes effect once; later calls do nothing.
    void Dispose();

  protected:
    /// true: explicit disposal; false: finalisation of an object never disposed.
    virtual void Dispose(bool disposing);
    /// Runs Dispose(false). The destructor calls it for an object never disposed; as
    /// in any C++ destructor, an override of Dispose(bool) in a derived class no longer
    /// runs at that point, so a derived class that holds resources disposes them in
    /// its own destructor.
    void Finalize();

  private:
    friend struct TavikCanInterfaceTestAccess;
    friend class ApiEvents;

    using ApiReceivePdo = CAN_PdoNotification;
    using ApiReceiveEmcy = CAN_EmcyNotification;
    using PdoDispatcher = detail::Dispatcher<std::shared_ptr<TavikCanPdo>>;
    using EmcyDispatcher = detail::Dispatcher<std::shared_ptr<TavikCanEmergency>>;

    /// Call guard: null when the driver may be called, else the error to raise.
    std::exception_ptr ValidateDllEntryStatus(const char* function);
    /// Raises the guard's error; inline so that the passing path costs two loads.
    void Guard(const char* function) {
        if (isDisposed.load(std::memory_order_relaxed) ||
            hTavikCanModule.load(std::memory_order_relaxed) == nullptr) [[unlikely]] {
            RaiseGuardError(function);
        }
    }
    [[noreturn]] void RaiseGuardError(const char* function);

    static TavikCanInteropException NewTavikCanException(const std::string& function,
                                                         std::int32_t retVal);
    [[noreturn]] static void RaiseDriverError(const char* function, std::int32_t retVal);
    static std::exception_ptr NewEntryPointNotFoundException(const std::string& function,
                                                             const std::string& dll);
    std::exception_ptr NewInvalidDllHandleInvalidOpException(const char* function);

    void InitializeFunctionPointers() noexcept;
    void SetFunctionPointers();
    void ValidateFunctionPointers();
    bool ValidateFunctionPointer(const void* pFunction, const char* function);

    std::string ObjectName() const;
    void ThrowIfDisposed() const;
    std::shared_ptr<const FileVersionInfo> DllVersionRecord() const;
    void StopDispatchers() noexcept;
    /// Until the disposal claimed by any thread has run to its end.
    void WaitForDisposal() noexcept;

    /// Notification path (class-wide entry functions, given to ApiEvents).
    static void TAVIKCAN_CDECL ApiRecvPdo(std::int32_t pdoNum, std::int32_t overRun);
    static void TAVIKCAN_CDECL ApiRecvEmcy(std::int32_t errorType, std::int32_t bridgeError,
                                           CAN_EMCYMSG emcyMsg, std::uint8_t nodeId);

    /// The PDO producer's loop. From the driver's thread (`fromDriver`) it never runs
    /// the guard: a disposed object or a freed driver ends the loop quietly, because the
    /// guard's Free there would run at the same time as the host's Free or Load.
    void FetchAndQueuePdos(std::int32_t numberOfPdos, bool fromDriver);
    /// Counts an overrun the driver reported and logs the first of each episode.
    void NotePdoOverrun(std::int32_t overrun) noexcept;
    /// Whether a host thread disposed the object or freed the driver meanwhile.
    bool DriverGoneFromNotification() const noexcept;

    /// SDO helpers.
    static void LogSdoRetry(const std::exception_ptr& exception, const char* sdoType,
                            std::int32_t retryCount);
    static std::string ConvertSdoDataToString(const ByteArray& data, std::int32_t size);

    /// PDO helpers.
    static std::shared_ptr<TavikCanPdo> ConvertPdoRecord(const CAN_PDO& record);
    static void AssertNotPdoDispatcherThread(const char* message);
    /// TransmitPdo's checks, trace and send, for the cases its fast path leaves out.
    void TransmitPdoChecked(const std::shared_ptr<TavikCanPdo>& pdo);
    /// Sends a PDO already checked; raises the driver's error.
    void SendPdo(const TavikCanPdo& pdo);

    // ---- Class-wide state ----
    /// The class-wide logger "TavikCANopen", fetched on first use so that an object
    /// constructed during static initialisation still finds it.
    /// Once fetched it is one load away: the guarded calls test its level on every call.
    struct ClassLogger {
        Common::Logging::ILog* operator->() const { return &Get(); }
        Common::Logging::ILog& operator*() const { return Get(); }
        static Common::Logging::ILog& Get() {
            if (Common::Logging::ILog* logger = fetched.load(std::memory_order_acquire))
                [[likely]] {
                return *logger;
            }
            return Fetch();
        }
        /// True only when the logger is fetched and Trace is off; false says nothing.
        static bool TraceKnownOff() noexcept {
            const Common::Logging::ILog* logger = fetched.load(std::memory_order_acquire);
            return logger != nullptr && !logger->IsTraceEnabled();
        }
        static Common::Logging::ILog& Fetch();
        static std::atomic<Common::Logging::ILog*> fetched;
    };
    static constexpr ClassLogger log{};
    static std::atomic<TavikCanInterface*> tavikCanInstance;

    // ---- Per-object state ----
    std::atomic<bool> isDisposed{false};
    std::atomic<bool> isLoaded{false};
    std::atomic<std::int32_t> sdoRetryCount{static_cast<std::int32_t>(DefaultSdoRetryCount)};
    std::unique_ptr<ApiEvents> apiEvents;
    ApiReceivePdo apiPdoReceived = nullptr;
    ApiReceiveEmcy apiEmcyReceived = nullptr;
    std::vector<std::uint32_t> registeredPdos;
    /// Each dispatcher holds its queue, its lock, its manual-reset event, its thread
    /// and its subscriber. Shared with its own thread, so that a thread left to finish
    /// on its own (disposal from inside a subscriber) never touches a freed object.
    std::shared_ptr<PdoDispatcher> pdoDispatcher;
    std::shared_ptr<EmcyDispatcher> emcyDispatcher;
    detail::Stopwatch sdoWriteTimer;
    detail::Stopwatch sdoReadTimer;
    std::atomic<bool> isConnected{false};
    std::atomic<bool> reusingConnection{false};
    std::string tavikCanDllName;
    /// Guards dllVersion and registeredPdos: a refused guard runs Free, so Free may run
    /// on two host threads at once. Never held while the driver or the logger is called.
    mutable std::mutex bindingMutex;
    /// isDisposed is claimed when disposal starts; this is set, under bindingMutex, when
    /// it has ended.
    bool disposalFinished = false;
    std::condition_variable disposalDone;
    std::shared_ptr<const FileVersionInfo> dllVersion;
    std::atomic<void*> hTavikCanModule{nullptr};
    std::atomic<std::uint64_t> pdoOverrunCount{0};
    std::atomic<bool> inPdoOverrun{false};  ///< the last PDO notification reported an overrun

    /// Entry-point slots, in binding order. Atomic so that a notification reading a
    /// slot on the driver's thread never races with Load or Free on a host thread;
    /// a relaxed load costs what a plain load costs.
    std::atomic<CAN_ConnectFn> lpfconnect{nullptr};
    std::atomic<CAN_DisconnectFn> lpfdisconnect{nullptr};
    std::atomic<CAN_EnumerateBridgesFn> lpfenumeratebridges{nullptr};
    std::atomic<CAN_SetTCPTimeoutFn> lpfsettcptimeout{nullptr};
    std::atomic<CAN_GetFirmwareVersionFn> lpfgetfirmwareversion{nullptr};
    std::atomic<CAN_GetBridgeConfigurationFn> lpfgetbridgeconfiguration{nullptr};
    std::atomic<CAN_SetBridgeConfigurationFn> lpfsetbridgeconfiguration{nullptr};
    std::atomic<CAN_ResetBridgeFn> lpfresetbridge{nullptr};
    std::atomic<CAN_SetIPAddressFn> lpfsetipaddress{nullptr};
    std::atomic<CAN_GetLastBridgeErrorFn> lpfgetlastbridgeerror{nullptr};
    std::atomic<CAN_GetBridgeResetCodeFn> lpfgetbridgeresetcode{nullptr};
    std::atomic<CAN_TransmitPDOFn> lpftransmitpdo{nullptr};
    std::atomic<CAN_RequestPDOFn> lpfrequestpdo{nullptr};
    std::atomic<CAN_RegisterPDOFn> lpfregisterpdo{nullptr};
    std::atomic<CAN_UnregisterPDOsFn> lpfunregisterpdos{nullptr};
    std::atomic<CAN_SetPDOBufferSizeFn> lpfsetpdobuffersize{nullptr};
    std::atomic<CAN_GetPDOFn> lpfgetpdo{nullptr};
    std::atomic<CAN_SDOReadFn> lpfsdoread{nullptr};
    std::atomic<CAN_SDOWriteFn> lpfsdowrite{nullptr};
    std::atomic<CAN_EnumerateNodesFn> lpfenumeratenodes{nullptr};
    std::atomic<CAN_FindNodeFn> lpffindnode{nullptr};
    std::atomic<CAN_SetNodeStateFn> lpfsetnodestate{nullptr};
    std::atomic<CAN_GetNodeStateFn> lpfgetnodestate{nullptr};
    std::atomic<CAN_RegisterEventsFn> lpfregisterevents{nullptr};
};

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
