#include "tavikcan/trace/convert.h"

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
    if (any) {
        do {
            writer->Write(frame);
        } while (reader->Next(frame));
    }
    writer->Finish();
    return {reader->Info(), writer->Report()};
}

}  // namespace tavikcan::trace
