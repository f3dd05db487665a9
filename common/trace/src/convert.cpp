#include "tavikcan/trace/convert.h"

#include <algorithm>
#include <stdexcept>

#include "tavikcan/trace/channel_numbering.h"
#include "tavikcan/trace/reader.h"

namespace tavikcan::trace {

Conversion Convert(Format from, std::istream& in, Format to, std::ostream& out,
                   const ConversionOptions& options) {
    auto reader = MakeReader(from, in);
    Frame frame;
    // The writer needs the source's start and kind of times, which the reader knows
    // once it has read the first frame (or found none).
    const bool any = reader->Next(frame);
    WriterOptions writing;
    writing.absolute = reader->Info().absolute;
    writing.start = reader->Info().start;
    writing.candumpDirection = options.candumpDirection;
    auto writer = MakeWriter(to, out, writing);
    // ASC and TRC number their channels, a candump log names its interfaces: channel N
    // becomes canN-1, as asc2log names it.
    const bool name = to == Format::kCandumpLog && from != Format::kCandumpLog;
    std::vector<std::pair<std::string, std::string>> renamed;
    if (any) {
        do {
            if (name) {
                std::string interface = InterfaceName(frame.channel);
                if (interface != frame.channel &&
                    std::none_of(renamed.begin(), renamed.end(),
                                 [&](const auto& known) { return known.first == frame.channel; })) {
                    renamed.emplace_back(frame.channel, interface);
                }
                frame.channel = std::move(interface);
            }
            try {
                writer->Write(frame);
            } catch (const std::invalid_argument& e) {
                throw ParseError(frame.line, std::string("the frame cannot be written as ") +
                                                 FormatTitle(to) + ": " + e.what());
            }
        } while (reader->Next(frame));
    }
    writer->Finish();
    Conversion conversion{reader->Info(), writer->Report()};
    conversion.target.channels.insert(conversion.target.channels.end(), renamed.begin(),
                                      renamed.end());
    return conversion;
}

}  // namespace tavikcan::trace
