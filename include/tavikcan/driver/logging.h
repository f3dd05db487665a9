/// \file
/// Logging facade: named loggers with levels the host switches on, and lines that go
/// to a host-settable sink.
///
/// The library only writes through ILog; it never configures logging. Every write is
/// guarded by its level's enabled flag, which is a single relaxed atomic load, so a
/// disabled level costs no text and no argument conversion.
///
/// \threading Every member may be called from any thread at once. The sink is
/// called on the writing thread with no lock of the facade held; a sink must not
/// reconfigure logging from inside the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavikcan/export.h"

namespace Tavik::Metrology::Common::Logging {

/// Severity of a log line; a logger writes the lines at or above its level. Off writes none.
enum class LogLevel : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    Off = 6
};

/// Upper-case name of a level ("TRACE", "DEBUG", ...).
TAVIKCAN_API const char* LevelName(LogLevel level) noexcept;

/// One argument of a numbered-placeholder format. Holds a view of text arguments:
/// it must not outlive the call it is passed to.
class FormatArg {
  public:
    /// Which of the As... accessors holds the value.
    enum class Kind : std::uint8_t { Signed, Unsigned, Text, Boolean, Floating };

    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>,
                                        int> = 0>
    /// An integer of any width but bool and char; bits() keeps its width.
    FormatArg(I value) noexcept  // NOLINT(google-explicit-constructor)
        : kind_(std::is_signed_v<I> ? Kind::Signed : Kind::Unsigned), bits_(sizeof(I) * 8) {
        if constexpr (std::is_signed_v<I>) {
            signed_ = value;
        } else {
            unsigned_ = value;
        }
    }
    /// A truth value, shown as True or False.
    FormatArg(bool value) noexcept : kind_(Kind::Boolean), bits_(1), unsigned_(value) {}  // NOLINT
    /// A floating-point number.
    FormatArg(double value) noexcept
        : kind_(Kind::Floating), bits_(64), floating_(value) {}  // NOLINT
    /// A text, viewed, not copied.
    FormatArg(std::string_view text) noexcept
        : kind_(Kind::Text), bits_(0), unsigned_(0), text_(text) {}                     // NOLINT
    /// A text, viewed, not copied: the string must outlive the call.
    FormatArg(const std::string& text) noexcept : FormatArg(std::string_view(text)) {}  // NOLINT
    /// A NUL-terminated text, viewed; null is the empty text.
    FormatArg(const char* text) noexcept                                                // NOLINT
        : FormatArg(text != nullptr ? std::string_view(text) : std::string_view()) {}

    /// The kind of value held.
    Kind kind() const noexcept { return kind_; }
    /// Width of the integer type the value came from (for two's complement hex).
    unsigned bits() const noexcept { return bits_; }
    /// The value of a Signed argument.
    std::int64_t AsSigned() const noexcept { return signed_; }
    /// The value of an Unsigned or Boolean argument.
    std::uint64_t AsUnsigned() const noexcept { return unsigned_; }
    /// The value of a Floating argument.
    double AsFloating() const noexcept { return floating_; }
    /// The value of a Text argument.
    std::string_view AsText() const noexcept { return text_; }

  private:
    Kind kind_;
    unsigned bits_;
    union {
        std::int64_t signed_;
        std::uint64_t unsigned_;
        double floating_;
    };
    std::string_view text_;
};

/// Substitutes numbered placeholders: {n} plain text (integers in decimal, booleans as
/// True/False), {n:X} / {n:x} hexadecimal, {n:X2} / {n:x2} at least two digits,
/// {n:D3} decimal with at least three digits; "{{" and "}}" stand for braces.
/// Negative integers in hexadecimal show the two's complement of their own width.
/// Never throws for a malformed format or a missing argument: such a placeholder is
/// copied to the result as it stands.
TAVIKCAN_API std::string FormatMessage(std::string_view format, std::span<const FormatArg> args);

/// FormatMessage with `args` wrapped as FormatArg values.
template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatMessage(format, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatMessage(format, list);
    }
}

/// One line as the sink receives it. Views are valid only during the sink call.
struct LogEvent {
    /// When the line was written.
    std::chrono::system_clock::time_point time;
    /// The line's level.
    LogLevel level;
    /// The logger's name ("TavikCANopen" for the client library).
    std::string_view loggerName;
    /// The name of the writing thread (for example "Pdo Receive").
    std::string_view threadName;
    /// The text of the line.
    std::string_view message;
};

/// The host's sink for log lines (LogManager::SetSink).
/// \threading Called on the thread that writes the line, possibly on several threads at
/// once, with no lock of the facade held. It must not reconfigure logging
/// (SetLevel, SetSink) from inside the call, and should return soon: the writing thread,
/// which may be a dispatcher thread, waits for it.
using LogSink = std::function<void(const LogEvent& event)>;

/// A named logger: the three enabled flags and the four writing operations the
/// library uses, nothing more. Obtained from LogManager::GetLogger; loggers live for
/// the whole process, so a reference to one never dangles, not even during exit.
class TAVIKCAN_API ILog {
  public:
    ILog(const ILog&) = delete;
    ILog& operator=(const ILog&) = delete;

    /// Whether Trace lines are written (one relaxed atomic load).
    bool IsTraceEnabled() const noexcept { return IsEnabled(LogLevel::Trace); }
    /// Whether Debug lines are written.
    bool IsDebugEnabled() const noexcept { return IsEnabled(LogLevel::Debug); }
    /// Whether Error lines are written.
    bool IsErrorEnabled() const noexcept { return IsEnabled(LogLevel::Error); }

    /// Writes one pre-formatted line at Trace level (nothing when Trace is off).
    void Trace(std::string_view message) const { Write(LogLevel::Trace, message); }
    /// Formats with the numbered-placeholder rules and writes at Trace level. The
    /// arguments are converted only when Trace is enabled.
    template <class... Args>
    void TraceFormat(std::string_view format, const Args&... args) const {
        if (IsTraceEnabled()) {
            Write(LogLevel::Trace, Format(format, args...));
        }
    }
    /// Writes one pre-formatted line at Debug level (nothing when Debug is off).
    void Debug(std::string_view message) const { Write(LogLevel::Debug, message); }
    /// Writes one pre-formatted line at Error level (nothing when Error is off).
    void Error(std::string_view message) const { Write(LogLevel::Error, message); }

  private:
    friend class LogManager;
    explicit ILog(std::string name, LogLevel threshold);

    bool IsEnabled(LogLevel level) const noexcept {
#if defined(TAVIKCAN_NO_LOGGING)
        // A build without logging: every level is off at compile time, so each
        // guarded write and its argument conversion fold away.
        static_cast<void>(level);
        return false;
#else
        return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed);
#endif
    }
    /// Writes at any level; does nothing when the level is off.
    void Write(LogLevel level, std::string_view message) const;

    std::string name_;
    std::atomic<int> threshold_;
    bool hasOwnLevel_ = false;  ///< guarded by the manager's lock
};

/// Registry of loggers and the host's switch for levels and the sink.
class TAVIKCAN_API LogManager {
  public:
    /// The logger registered under `name`, created on first use.
    static ILog& GetLogger(std::string_view name);

    /// Level for every logger that has no level of its own (initially Off).
    static void SetLevel(LogLevel level);
    /// Level for one logger, overriding the global level.
    static void SetLevel(std::string_view loggerName, LogLevel level);
    /// Lets a logger follow the global level again.
    static void ClearLevel(std::string_view loggerName);
    /// The global level (SetLevel without a logger name).
    static LogLevel GetLevel() noexcept;

    /// Where lines go. An empty sink restores the default, which writes one line per
    /// event to stderr: ISO-8601 UTC time stamp, level, logger name, thread name, text.
    /// \threading The sink runs on the writing threads; see LogSink.
    static void SetSink(LogSink sink);

    /// The default sink's rendering of an event (no line terminator).
    static std::string FormatLine(const LogEvent& event);
};

}  // namespace Tavik::Metrology::Common::Logging
