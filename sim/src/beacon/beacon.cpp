/*
 * Announces the bridge by UDP at a fixed interval, from a thread that Start launches and Stop
 * ends. Every round asks the content source afresh, so changed settings show in the next beacon,
 * and builds and sends the text with the mutex released. The mutex and condition variable serve
 * the start and stop flags and the wait, which Stop can therefore cut short.
 */
#include "beacon/beacon.h"

#include "bridge/wire_format.h"
#include "core/thread_name.h"
#include "tavikcan/net/udp.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

std::string BuildBeacon(const BeaconContent& content) {
    return "<CANBeacon name=\"" + content.name +
           "\" type=\"SocketCAN\" description=\"socketcand\" mac=\"" + FormatMac(content.mac) +
           "\" ip=\"" + net::FormatIpv4(content.ip) + "\">\n<URL>can://" + content.listen_host +
           ":" + std::to_string(content.port) + "</URL><Bus name=\"" + content.bus_name +
           "\"/></CANBeacon>";
}

BeaconSender::BeaconSender(net::Ipv4 target, std::uint16_t port, std::chrono::milliseconds interval,
                           ContentSource content, std::shared_ptr<Logger> logger)
    : target_(target),
      port_(port),
      interval_(interval),
      content_(std::move(content)),
      logger_(std::move(logger)) {}

void BeaconSender::Start() {
    try {
        socket_ = net::OpenUdpSender();
    } catch (const net::NetError& error) {
        throw SimulatorError(error.what());
    }
    std::lock_guard lock(mutex_);
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    thread_id_ = thread_.get_id();
}

void BeaconSender::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        stopping_ = true;
        wake_.notify_all();
    }
    // The mutex is free here because Run needs it to see the flag and leave its loop. The socket
    // is closed only after the join, since Run sends on it without a lock.
    thread_.join();
    thread_id_ = std::thread::id{};
    socket_.Close();
    std::lock_guard lock(mutex_);
    running_ = false;
}

void BeaconSender::Run() {
    SetCurrentThreadName("sim-beacon");
    bool reported_failure = false;
    std::unique_lock lock(mutex_);
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        lock.unlock();
        const std::string beacon = BuildBeacon(content_());
        const std::string error = net::SendTo(
            socket_, target_, port_,
            std::span(reinterpret_cast<const std::uint8_t*>(beacon.data()), beacon.size()));
        // One line per run of failures, not one every interval.
        if (!error.empty() && !reported_failure) {
            logger_->Log("beacon: cannot send to " + net::FormatIpv4(target_) + ":" +
                         std::to_string(port_) + ": " + error);
        }
        reported_failure = !error.empty();
        lock.lock();
        // Counting from the last due time keeps sending time from adding up as drift. Missed
        // beacons are skipped: at 2000 ms, a send that ends 2300 ms after its due time puts the
        // next one at 4300 ms.
        next += interval_;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) {
            next = now + interval_;
        }
        wake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

}  // namespace tavikcan::sim
