#include "boot_view.h"

#include <iostream>

#include "json_output.h"
#include "output.h"
#include "tavikcan/master/boot_error_letters.h"

namespace tavikcan::tool {

namespace {

std::string Seconds(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000) + ".";
    const auto rest = ms % 1000;
    text += std::to_string(rest / 100) + std::to_string(rest / 10 % 10) + std::to_string(rest % 10);
    return text + " s";
}

std::string LetterText(char letter) {
    const master::BootErrorLetter* found = master::FindBootErrorLetter(letter);
    return found == nullptr ? std::string("-") : std::string(1, letter) + " " + found->meaning;
}

}  // namespace

BootView::BootView(Mode mode, const master::NetworkDescription& network) : mode_(mode) {
    for (const master::SlaveDescription& slave : network.slaves) {
        nodes_.push_back(slave.nodeId);
        names_.push_back(slave.name);
        master::BootProgress progress;
        progress.name = slave.name;
        progress.nodeId = slave.nodeId;
        last_.push_back(progress);
    }
}

std::string BootView::LineOf(std::size_t slave) const {
    const master::BootProgress& progress = last_[slave];
    std::string line = "node " + std::to_string(nodes_[slave]) + " " + names_[slave] + ": ";
    if (progress.step == master::BootStep::kDone) {
        line += master::SlaveBootResultName(progress.result);
        if (progress.letter != 0) {
            line += std::string(" (") + progress.letter + ")";
        }
    } else {
        line += master::BootStepName(progress.step);
    }
    if (!progress.detail.empty()) {
        line += ", " + progress.detail;
    }
    return line;
}

void BootView::Begin() {
    if (mode_ != Mode::kTerminal) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < last_.size(); ++i) {
        std::cout << LineOf(i) << "\n";
    }
    std::cout << std::flush;
    redrawing_ = true;
}

void BootView::Show(const master::BootProgress& progress) {
    std::lock_guard lock(mutex_);
    std::size_t slave = 0;
    while (slave < nodes_.size() && nodes_[slave] != progress.nodeId) {
        ++slave;
    }
    if (slave == nodes_.size()) {
        return;
    }
    const bool newStep = last_[slave].step != progress.step;
    last_[slave] = progress;
    switch (mode_) {
        case Mode::kJson: {
            Json line;
            line["type"] = "step";
            line["node"] = progress.nodeId;
            line["name"] = Utf8Text(progress.name);
            line["step"] = master::BootStepName(progress.step);
            line["detail"] = Utf8Text(progress.detail);
            if (progress.step == master::BootStep::kDone) {
                line["result"] = master::SlaveBootResultName(progress.result);
                line["letter"] =
                    progress.letter == 0 ? Json(nullptr) : Json(std::string(1, progress.letter));
            }
            PrintJson(line);
            break;
        }
        case Mode::kLines:
            // One line per step; the counts within a download are for the terminal.
            if (newStep || progress.step == master::BootStep::kDone) {
                std::cout << LineOf(slave) << std::endl;
            }
            break;
        case Mode::kTerminal:
            if (!redrawing_) {
                std::cout << LineOf(slave) << std::endl;
                break;
            }
            // Up to the slave's line, rewrite it, and back down below the last one.
            std::cout << "\x1b[" << (nodes_.size() - slave) << "A\r\x1b[2K" << LineOf(slave)
                      << "\r\x1b[" << (nodes_.size() - slave) << "B" << std::flush;
            break;
    }
}

void BootView::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    redrawing_ = false;
    std::cout << text << std::endl;
}

void BootView::PrintTable(const master::BootReport& report) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"NODE", "NAME", "RESULT", "ERROR", "USUAL CAUSE", "TIME"});
    for (const master::SlaveBootReport& slave : report.slaves) {
        const master::BootErrorLetter* letter = master::FindBootErrorLetter(slave.letter);
        rows.push_back({std::to_string(slave.nodeId), slave.name,
                        master::SlaveBootResultName(slave.result), LetterText(slave.letter),
                        letter == nullptr ? std::string("-") : std::string(letter->cause),
                        slave.result == master::SlaveBootResult::kUnlisted
                            ? std::string("-")
                            : Seconds(slave.duration)});
    }
    ::tavikcan::tool::PrintTable(rows);
    for (const master::SlaveBootReport& slave : report.slaves) {
        if (slave.result == master::SlaveBootResult::kFailed ||
            slave.result == master::SlaveBootResult::kUnlisted) {
            std::cout << "node " << int{slave.nodeId} << " " << slave.name << ": " << slave.detail
                      << "\n";
        }
    }
}

}  // namespace tavikcan::tool
