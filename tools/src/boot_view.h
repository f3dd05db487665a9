// What `tavikcan boot` shows while the network boots: on a terminal one line per slave,
// redrawn in place as it moves through the steps; on a pipe or file one line per step;
// with --json one JSON object per step. And at the end the table of results.
//
// Threading: Show runs on the boot's threads (several at once) and on the watch's; a
// lock of the view keeps lines whole. It calls nothing of the library.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tavikcan/master/boot_report.h"
#include "tavikcan/master/network_description.h"

namespace tavikcan::tool {

namespace master = Tavik::Metrology::Can::TavikCan::Master;

class BootView {
  public:
    enum class Mode { kTerminal, kLines, kJson };

    BootView(Mode mode, const master::NetworkDescription& network);

    // The slaves' first lines (terminal only).
    void Begin();
    void Show(const master::BootProgress& progress);
    // Whatever comes after the boot (the watch's reports): a line of its own, below the
    // slaves' lines.
    void Note(const std::string& text);

    // The table: node, name, result, letter with its meaning, its usual cause, time.
    static void PrintTable(const master::BootReport& report);

  private:
    std::string LineOf(std::size_t slave) const;

    Mode mode_;
    std::mutex mutex_;
    std::vector<std::uint8_t> nodes_;
    std::vector<std::string> names_;
    std::vector<master::BootProgress> last_;
    bool redrawing_ = false;  // terminal: the slaves' lines are the last on the screen
};

}  // namespace tavikcan::tool
