// Logger registry, levels and sinks.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread_name.h"
#include "tavikcan/driver/logging.h"

namespace Tavik::Metrology::Common::Logging {

namespace {

namespace platform = Can::TavikCan::Interop::platform;

// The mutex guards the map, the global level, the sink pointer and each logger's hasOwnLevel_. It
// is not recursive, so code holding it must not call GetLogger or write a log line, since both can
// lock it again.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ILog*, std::less<>> loggers;  // never freed: see GetLogger
    LogLevel globalLevel = LogLevel::Off;
    std::shared_ptr<const LogSink> sink;
};

Registry& TheRegistry() {
    // Never destroyed: dispatcher threads and notifications may log during exit.
    static auto* registry = new Registry();
    return *registry;
}

// The newline is added before the single fwrite, so text and line end go out in one call instead
// of two that another thread's output could separate.
void WriteDefault(const LogEvent& event) {
    std::string line = LogManager::FormatLine(event);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const char* LevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Fatal:
            return "FATAL";
        case LogLevel::Off:
            return "OFF";
    }
    // Reached only for a value cast from outside the enumerators; the switch has no default case.
    return "?";
}

ILog::ILog(std::string name, LogLevel threshold)
    : name_(std::move(name)), threshold_(static_cast<int>(threshold)) {}

void ILog::Write(LogLevel level, std::string_view message) const {
    // Off is a threshold, not a severity, so a message written at that level is dropped whatever
    // the logger's threshold.
    if (!IsEnabled(level) || level == LogLevel::Off) {
        return;
    }
    // The sink pointer is copied under the lock and called after its release. A sink may therefore
    // log or replace itself without deadlocking, and the copy keeps it alive if SetSink swaps it
    // meanwhile.
    std::shared_ptr<const LogSink> sink;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        sink = registry.sink;
    }
    const std::string threadName = platform::GetCurrentThreadName();
    const LogEvent event{std::chrono::system_clock::now(), level, name_, threadName, message};
    try {
        if (sink) {
            (*sink)(event);
        } else {
            WriteDefault(event);
        }
    } catch (...) {
        // A failing sink must not turn a log line into an error of the operation
        // that wrote it; the line is lost, the caller goes on.
    }
}

// Lookup and creation happen under one lock, so two threads asking for a new name get the same
// logger. A new logger starts at the current global level.
ILog& LogManager::GetLogger(std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.loggers.find(name);
    if (it == registry.loggers.end()) {
        // Loggers are handed out by reference and live as long as the process.
        auto* logger = new ILog(std::string(name), registry.globalLevel);
        it = registry.loggers.emplace(std::string(name), logger).first;
    }
    return *it->second;
}

void LogManager::SetLevel(LogLevel level) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.globalLevel = level;
    for (auto& [name, logger] : registry.loggers) {
        // Loggers given a level by name keep it when the global level changes. With A set to Debug
        // by name, a global Error moves the others to Error and leaves A at Debug.
        if (!logger->hasOwnLevel_) {
            logger->threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
        }
    }
}

void LogManager::SetLevel(std::string_view loggerName, LogLevel level) {
    // Must come before the lock below, because GetLogger takes the same mutex. It also creates the
    // logger if needed, so a level can be set before its first use.
    ILog& logger = GetLogger(loggerName);
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    logger.hasOwnLevel_ = true;
    logger.threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
}

// Returns the logger to the global level at once and lets later global changes reach it again.
void LogManager::ClearLevel(std::string_view loggerName) {
    ILog& logger = GetLogger(loggerName);
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    logger.hasOwnLevel_ = false;
    logger.threshold_.store(static_cast<int>(registry.globalLevel), std::memory_order_relaxed);
}

LogLevel LogManager::GetLevel() noexcept {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.globalLevel;
}

void LogManager::SetSink(LogSink sink) {
    // An empty function becomes a null pointer, which makes Write fall back to standard error. The
    // wrapper is allocated before the lock is taken.
    auto shared = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.sink = std::move(shared);
}

std::string LogManager::FormatLine(const LogEvent& event) {
    using namespace std::chrono;
    // Splits the time into whole seconds for the calendar fields and the remaining milliseconds:
    // 1500 ms after the epoch gives 1 and 500, printed as 00:00:01.500Z.
    const auto sinceEpoch = event.time.time_since_epoch();
    const auto wholeSeconds = duration_cast<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    std::string line = stamp;
    line += ' ';
    line += LevelName(event.level);
    line += ' ';
    line.append(event.loggerName);
    line += " [";
    line.append(event.threadName);
    line += "] ";
    line.append(event.message);
    return line;
}

}  // namespace Tavik::Metrology::Common::Logging
