#include "progress_bar.h"

#include <cstdio>

#include "progress_text.h"

namespace tavikcan::tool {

namespace {
// Often enough that the rate and the time left look alive, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawInterval{200};
}  // namespace

ProgressBar::ProgressBar(bool wanted, Poll poll, Line line)
    : poll_(std::move(poll)), line_(line ? std::move(line) : Line(&ProgressLine)) {
    if (wanted && poll_) {
        thread_ = std::thread([this] { Watch(); });
    }
}

ProgressBar::~ProgressBar() {
    Finish(false);
}

void ProgressBar::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kRedrawInterval, [this] { return stop_; })) {
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        if (auto figures = poll_()) {
            // A retry is a transfer of its own: its rate counts from its start.
            if (last_ && last_->transfer != figures->transfer) {
                transferStart_ = now;
            }
            last_ = figures;
            if (now - start_ >= kProgressDelay) {
                Draw(line_(
                    figures->done, figures->total,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - transferStart_),
                    false));
            }
        }
        lock.lock();
    }
}

void ProgressBar::Draw(const std::string& line) {
    // Carriage return, the line, and blanks over what a longer line before left.
    std::string text = "\r" + line;
    if (line.size() < drawnWidth_) {
        text.append(drawnWidth_ - line.size(), ' ');
        text.append("\r" + line);
    }
    drawnWidth_ = line.size();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void ProgressBar::Finish(bool succeeded, std::uint64_t bytes) {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (drawnWidth_ == 0) {
        return;
    }
    if (succeeded) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - transferStart_);
        Draw(line_(bytes, bytes, elapsed, true));
        std::fputs("\n", stderr);
    } else {
        const std::string blank = "\r" + std::string(drawnWidth_, ' ') + "\r";
        std::fputs(blank.c_str(), stderr);
    }
    std::fflush(stderr);
    drawnWidth_ = 0;
}

}  // namespace tavikcan::tool
