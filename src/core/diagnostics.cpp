/*
 * Reports failed assertions to a handler the host installs, or to stderr when none is set. One
 * channel shared by the whole process holds the handler behind a mutex, and a failing assertion
 * takes its own reference under that lock before it calls out.
 */
#include "tavikcan/core/diagnostics.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace Tavik::Metrology::Can::TavikCan::Interop {

namespace {

struct Channel {
    std::mutex mutex;
    std::shared_ptr<const Diagnostics::AssertHandler> handler;
};

Channel& TheChannel() {
    // Never destroyed: assertions may fire on threads that outlive static destruction.
    static auto* channel = new Channel();
    return *channel;
}

void WriteToStderr(std::string_view message) {
    std::string line = "Assertion failed: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void Diagnostics::SetAssertHandler(AssertHandler handler) {
    auto shared = handler ? std::make_shared<const AssertHandler>(std::move(handler)) : nullptr;
    Channel& channel = TheChannel();
    std::lock_guard lock(channel.mutex);
    channel.handler = std::move(shared);
}

void Diagnostics::Assert(bool condition, std::string_view message) {
    if (condition) {
        return;
    }
    // The handler runs after the lock is released, so it may itself call SetAssertHandler or
    // Assert without deadlock, and this reference keeps it alive if it is replaced meanwhile.
    std::shared_ptr<const AssertHandler> handler;
    {
        Channel& channel = TheChannel();
        std::lock_guard lock(channel.mutex);
        handler = channel.handler;
    }
    if (handler) {
        (*handler)(message);
    } else {
        WriteToStderr(message);
    }
}

}  // namespace Tavik::Metrology::Can::TavikCan::Interop
