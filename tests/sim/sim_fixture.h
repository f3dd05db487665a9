// A running simulator with default I/O devices and a way to connect test clients.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "socketcand_client.h"
#include "tavikcan/sim/simulator.h"

namespace sim_test {

namespace sim = tavikcan::sim;

class SimFixture : public ::testing::Test {
  public:
    static sim::SimulatorOptions TestOptions() {
        sim::SimulatorOptions options;
        // Port 0 lets the system pick a free port, so tests do not collide; RawClient asks the
        // simulator for the real one.
        options.port = 0;
        options.beacon_interval = std::chrono::milliseconds(0);
        return options;
    }

  protected:
    void TearDown() override {
        // Null when a test never called StartSim.
        if (sim_) {
            sim_->Stop();
        }
    }

    // Starts a simulator with default I/O devices; log lines are kept for LogContains.
    void StartSim(sim::SimulatorOptions options = TestOptions(),
                  const std::vector<std::uint8_t>& nodes = {5}) {
        options.log = [this](std::string_view line) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(line);
            log_added_.notify_all();
        };
        sim_ = std::make_unique<sim::Simulator>(options);
        for (std::uint8_t id : nodes) {
            sim_->AddDefaultNode(id);
        }
        sim_->Start();
    }

    // A client in raw mode, counted by the simulator before this returns.
    std::unique_ptr<SocketcandClient> RawClient() {
        auto client = std::make_unique<SocketcandClient>(sim_->Port());
        EXPECT_TRUE(client->OpenRawMode());
        return client;
    }

    // Whether a line logged so far contains `text`. Lines come from the simulator's log
    // thread, later than what they tell of: a test that expects a line waits for it with
    // WaitForLog.
    bool LogContains(const std::string& text) {
        std::lock_guard lock(log_mutex_);
        return LogContainsLocked(text);
    }
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(log_mutex_);
        return log_added_.wait_for(lock, timeout, [&] { return LogContainsLocked(text); });
    }

    // Checks the condition before the clock, so it is evaluated at least once even with a zero
    // timeout, then again about every 2 ms until it holds or the deadline has passed.
    template <typename Condition>
    static bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Like Node and RawClient, this dereferences sim_ and so needs StartSim first.
    sim::Simulator& Sim() { return *sim_; }
    sim::Node Node(std::uint8_t id) { return sim_->GetNode(id); }

    std::unique_ptr<sim::Simulator> sim_;
    std::mutex log_mutex_;
    std::condition_variable log_added_;
    std::vector<std::string> log_;

  private:
    bool LogContainsLocked(const std::string& text) const {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
};

}  // namespace sim_test
