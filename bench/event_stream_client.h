// A Server-Sent Events client for the web benchmark: GET of a stream on 127.0.0.1 on a
// thread of its own, each event handed over with the time its last bytes arrived, as a
// page's EventSource would see it.
//
// Threading: the callback runs on the client's thread, one event at a time; it may take
// its time (the bytes queue in the socket meanwhile, as they would in a browser that is
// busy), and must not call Stop. Stop (or the destructor) from the owning thread ends the
// stream at its next bytes, or at the read time-out (5 s) when none come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavikcan_bench {

struct StreamEvent {
    std::string name;  // "message" when the event names none
    std::string data;  // its data lines, joined by '\n'
    std::chrono::steady_clock::time_point received;
};

class EventStreamClient {
  public:
    using OnEvent = std::function<void(const StreamEvent&)>;

    EventStreamClient(std::uint16_t port, std::string path, OnEvent onEvent);
    ~EventStreamClient();
    EventStreamClient(const EventStreamClient&) = delete;
    EventStreamClient& operator=(const EventStreamClient&) = delete;

    void Stop();
    // Why the stream ended before Stop ("" while it runs or when Stop ended it).
    std::string Error() const;
    // True once the server answered 200.
    bool Connected() const { return connected_.load(); }

  private:
    void Run(std::uint16_t port, const std::string& path);
    void Feed(const char* bytes, std::size_t size, std::chrono::steady_clock::time_point at);
    void SetError(std::string error);

    OnEvent onEvent_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::string error_;
    std::string pending_;   // bytes of an event not yet complete (client thread only)
    bool afterCr_ = false;  // the last byte read was a CR (client thread only)
    std::thread thread_;
};

}  // namespace tavikcan_bench
