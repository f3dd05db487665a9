// A progress bar on stderr while a long SDO transfer blocks the main thread.
//
// Threading: a bar that is wanted starts a thread of its own, which asks `poll` for
// the figures a few times a second and, once the transfer has lasted kProgressDelay,
// redraws one line of stderr in place. `poll` runs on that thread: it must be safe
// there (the open driver's progress export is) and must not block. Nothing else may
// write to stderr while the bar is drawn; Finish (or the destructor) stops the thread
// before the command says anything more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tavikcan/master/sdo_progress.h"

namespace tavikcan::tool {

using Tavik::Metrology::Can::TavikCan::Master::ProgressFigures;

class ProgressBar {
  public:
    using Poll = std::function<std::optional<ProgressFigures>()>;
    // The line for the figures (progress_text.h): ProgressLine, of bytes, unless given.
    // Runs on the bar's thread.
    using Line = std::function<std::string(std::uint64_t done, std::uint64_t total,
                                           std::chrono::milliseconds elapsed, bool finished)>;

    // Watches the transfer when `wanted` (see ProgressBarWanted); otherwise does nothing.
    ProgressBar(bool wanted, Poll poll, Line line = {});
    // Finish(false) when the command did not finish it: the error that ends the command
    // comes next, on a clean line.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Stops the thread. A bar that was drawn ends with its last line for a transfer that
    // succeeded (`bytes` moved in all, or what the figures count, followed by a line
    // break), and is wiped for one that failed. Only the first call counts.
    void Finish(bool succeeded, std::uint64_t bytes = 0);

  private:
    void Watch();
    void Draw(const std::string& line);

    Poll poll_;
    Line line_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    // Owned by the thread until it is joined, then by Finish.
    std::size_t drawnWidth_ = 0;  // characters of the line on screen; 0: nothing drawn
    std::optional<ProgressFigures> last_;
    std::chrono::steady_clock::time_point transferStart_ = start_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace tavikcan::tool
