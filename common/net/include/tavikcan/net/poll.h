#pragma once

// Waiting on many sockets at once (poll, WSAPoll), and a waker to end such a wait from
// another thread.

#include <chrono>
#include <vector>

#include "tavikcan/net/socket.h"

namespace tavikcan::net {

struct PollEntry {
    NativeSocket socket;
    bool want_read = false;
    bool want_write = false;
    bool readable = false;  // out: data, a connection or a hang-up is waiting
    bool writable = false;  // out
    bool failed = false;    // out: error or hang-up
};
// Waits up to `timeout` (negative = forever) for any entry; false on an OS error. A
// signal that interrupts the wait returns true with nothing ready.
bool Poll(std::vector<PollEntry>& entries, std::chrono::milliseconds timeout);

// Wakes a thread that sits in Poll: a UDP socket on 127.0.0.1 connected to itself, which
// works the same on every platform (a pipe cannot be polled with WSAPoll). Poll its
// Native() for reading; Wake may be called from any thread, Drain only by the polling
// thread. Construction raises NetError.
class Waker {
  public:
    Waker();
    void Wake();
    void Drain();
    NativeSocket Native() const { return socket_.Native(); }

  private:
    Socket socket_;
};

}  // namespace tavikcan::net
