// Many independent pieces of work on a few threads: the tool's way of asking many nodes
// at once (the open driver runs transfers to different nodes at the same time).
#pragma once

#include <cstddef>
#include <functional>

namespace tavikcan::tool {

// Runs work(i) for every i in [0, count) on up to `threads` threads of its own (the
// caller's thread only waits). `work` must be safe to run on several threads at once.
// The first exception stops handing out more work; it is raised on the caller's thread
// once every thread has ended.
void RunInParallel(std::size_t count, std::size_t threads,
                   const std::function<void(std::size_t)>& work);

}  // namespace tavikcan::tool
