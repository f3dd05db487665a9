// The open driver's socketcand stream reader, fed what a bridge sends: arbitrary bytes,
// read the way its reader thread reads them (views first, token strings for the rest).
//
// Checked: every body is the text between one '<' and its '>' and within the limit; the
// copying reader (Next) and the view reader (NextBody + TokenizeViews) agree, and so do
// the frame decoders on either; how the stream is cut into reads changes neither the
// verdict nor, for a stream that stays valid, the messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/message_reader.h"
#include "protocol/socketcand_messages.h"

namespace {

using namespace tavikcan::open_driver;
using namespace tavikcan::open_driver::protocol;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameFrame(const CanFrame& a, const CanFrame& b) {
    return a.id == b.id && a.extended == b.extended && a.remote == b.remote && a.dlc == b.dlc &&
           a.data == b.data;
}

void CheckBody(std::string_view body) {
    Check(body.find_first_of("<>") == std::string_view::npos);
    Check(body.size() <= MessageReader::kMaxMessage);
    const Tokens tokens = Tokenize(body);
    const TokenViews views = TokenizeViews(body);
    Check(views.size() == tokens.size() ||
          (tokens.size() > TokenViews::kMax && views.size() == TokenViews::kMax + 1));
    for (std::size_t i = 0; i < tokens.size() && i < TokenViews::kMax; ++i) {
        Check(views[i] == tokens[i]);
    }
    const auto fromViews = ParseFrameViews(views);
    const auto fromTokens = ParseFrame(tokens);
    Check(fromViews.has_value() == fromTokens.has_value());
    if (fromViews) {
        Check(SameFrame(*fromViews, *fromTokens));
        Check(Classify(tokens) == MessageKind::kFrame);
    }
}

struct Outcome {
    std::vector<std::string> bodies;
    bool broken = false;
};

// Feeds `stream` in pieces of the given sizes (cycled), then once more with nothing, as
// the reader thread's next read would: a partial message already too long is refused
// then at the latest.
Outcome Read(std::string_view stream, const std::vector<std::size_t>& pieces) {
    MessageReader reader;
    MessageReader copying;
    Outcome outcome;
    std::size_t piece = 0;
    bool last = false;
    while (!last) {
        last = stream.empty();
        const std::size_t size = std::min(stream.size(), pieces[piece++ % pieces.size()]);
        const bool appended = reader.Append(stream.data(), size);
        Check(copying.Append(stream.data(), size) == appended);
        stream.remove_prefix(size);
        while (auto body = reader.NextBody()) {
            auto tokens = copying.Next();
            Check(tokens.has_value() && *tokens == Tokenize(*body));
            CheckBody(*body);
            outcome.bodies.emplace_back(*body);
        }
        Check(!copying.Next().has_value());
        Check(reader.Broken() == copying.Broken());
        if (!appended || reader.Broken()) {
            outcome.broken = true;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const Outcome whole = Read(stream, {stream.size() + 1});
    const std::size_t step = size > 0 ? 1 + data[0] % 61 : 1;
    for (const Outcome& other : {Read(stream, {1}), Read(stream, {step, 2 * step + 1, 1})}) {
        // A broken stream drops the connection: only the verdict has to agree then.
        Check(other.broken == whole.broken);
        Check(whole.broken || other.bodies == whole.bodies);
    }
    return 0;
}
