/*
 * Gathers refused frames into one episode per sender, so that a flood yields a line per interval
 * instead of one per frame. Refused opens or extends an episode, Collect writes the lines that are
 * due and ends quiet episodes, and NextDue says when Collect next has work. CloseAll ends whatever
 * is left.
 */
#include "bus/refusal_log.h"

#include <cstdio>

namespace tavikcan::sim {

namespace {

std::string Seconds(RefusalLog::Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

}  // namespace

bool RefusalLog::Refused(const BusItem& item, Clock::time_point now) {
    auto [it, began] = episodes_.try_emplace(SenderOf(item));
    Episode& episode = it->second;
    if (began) {
        episode.sender = SenderName(item);
        episode.start = now;
        // Counts as a line just written, so the first interim line comes a full kInterval after
        // the start.
        episode.last_line = now;
    }
    episode.last_refusal = now;
    ++episode.refused;
    ++episode.unreported;
    return began;
}

// "bus: client 3: 5321 frames refused in 4.0 s so far (its transmit queue of 1024 frames is
// full)", and when the episode is over "... in 4.3 s (... was full), none since".
std::string RefusalLog::Line(const Episode& episode, Clock::time_point now,
                             const char* ending) const {
    // A finished episode is timed to its last refusal, leaving out the quiet interval that ended
    // it.
    const bool over = ending != nullptr;
    return "bus: " + episode.sender + ": " + std::to_string(episode.refused) +
           (episode.refused == 1 ? " frame" : " frames") + " refused in " +
           Seconds((over ? episode.last_refusal : now) - episode.start) + (over ? "" : " so far") +
           " (its transmit queue of " + std::to_string(queue_limit_) + " frames " +
           (over ? "was" : "is") + " full)" + (over ? ending : "");
}

void RefusalLog::Collect(Clock::time_point now, std::vector<std::string>& lines) {
    for (auto it = episodes_.begin(); it != episodes_.end();) {
        Episode& episode = it->second;
        // Tested before the interim line, so an ending episode gets one line; its total includes
        // refusals not yet reported.
        if (now - episode.last_refusal >= kInterval) {
            lines.push_back(Line(episode, now, ", none since"));
            it = episodes_.erase(it);
            continue;
        }
        if (episode.unreported > 0 && now - episode.last_line >= kInterval) {
            lines.push_back(Line(episode, now, nullptr));
            episode.last_line = now;
            episode.unreported = 0;
        }
        ++it;
    }
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::NextDue() const {
    std::optional<Clock::time_point> due;
    auto no_later = [&due](Clock::time_point at) {
        if (!due || at < *due) {
            due = at;
        }
    };
    for (const auto& [key, episode] : episodes_) {
        no_later(episode.last_refusal + kInterval);
        // Without new refusals Collect leaves last_line alone, so this deadline would stay in the
        // past and wake the caller for nothing.
        if (episode.unreported > 0) {
            no_later(episode.last_line + kInterval);
        }
    }
    return due;
}

void RefusalLog::CloseAll(std::vector<std::string>& lines) {
    for (const auto& [key, episode] : episodes_) {
        lines.push_back(Line(episode, episode.last_refusal, ", the bus stopped"));
    }
    episodes_.clear();
}

}  // namespace tavikcan::sim
