#include "event_stream_client.h"

#include <httplib.h>

#include <utility>

namespace tavikcan_bench {

using Clock = std::chrono::steady_clock;

EventStreamClient::EventStreamClient(std::uint16_t port, std::string path, OnEvent onEvent)
    : onEvent_(std::move(onEvent)) {
    thread_ = std::thread([this, port, path = std::move(path)] { Run(port, path); });
}

EventStreamClient::~EventStreamClient() {
    Stop();
}

void EventStreamClient::Stop() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

std::string EventStreamClient::Error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void EventStreamClient::SetError(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty())
        error_ = std::move(error);
}

void EventStreamClient::Run(std::uint16_t port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    const httplib::Headers headers = {{"Accept", "text/event-stream"}};
    int status = 0;
    const httplib::Result result = client.Get(
        path, headers,
        [&](const httplib::Response& response) {
            status = response.status;
            if (status != 200)
                return false;
            connected_.store(true);
            return true;
        },
        [&](const char* bytes, std::size_t size) {
            Feed(bytes, size, Clock::now());
            return !stop_.load();
        });
    if (stop_.load())
        return;
    if (status != 0 && status != 200)
        SetError("the stream answered HTTP " + std::to_string(status));
    else if (!result)
        SetError("the stream ended: " + httplib::to_string(result.error()));
    else
        SetError("the server closed the stream");
}

// Events end with an empty line; lines end with LF, CR LF or CR (the stream's rules).
void EventStreamClient::Feed(const char* bytes, std::size_t size, Clock::time_point at) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        // CR LF may be split between two reads.
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        pending_ += afterCr_ ? '\n' : c;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = pending_.find("\n\n", start);
        if (end == std::string::npos)
            break;
        StreamEvent event;
        event.received = at;
        std::size_t line = start;
        while (line < end) {
            std::size_t next = pending_.find('\n', line);
            if (next == std::string::npos || next > end)
                next = end;
            const std::string_view text(pending_.data() + line, next - line);
            const std::size_t colon = text.find(':');
            const std::string_view field = text.substr(0, colon);
            std::string_view value =
                colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
            if (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            if (field == "event") {
                event.name = value;
            } else if (field == "data") {
                if (!event.data.empty())
                    event.data += '\n';
                event.data += value;
            }
            line = next + 1;
        }
        if (event.name.empty())
            event.name = "message";
        if (!event.data.empty() && onEvent_)
            onEvent_(event);
        start = end + 2;
    }
    pending_.erase(0, start);
}

}  // namespace tavikcan_bench
