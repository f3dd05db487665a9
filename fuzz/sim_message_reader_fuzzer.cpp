// The simulator's socketcand stream reader, fed what a client sends: arbitrary bytes.
//
// Checked: every message is the text between one '<' and its '>' (so it holds neither),
// no message is longer than the reader's limit, tokens are the message's non-blank runs,
// and how TCP happens to cut the stream changes nothing: the same bytes fed in one read,
// byte by byte, or in uneven pieces give the same messages and the same verdict.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message_reader.h"

namespace {

using tavikcan::sim::MessageReader;
using tavikcan::sim::Tokenize;

constexpr std::size_t kLimit = 1024;  // the bridge server's reader

struct Outcome {
    std::vector<std::string> messages;
    bool refused = false;
};

// A refused stream closes the connection: only the verdict has to agree then, since the
// messages before the refusal depend on where the reads ended.
bool SameOutcome(const Outcome& a, const Outcome& b) {
    return a.refused == b.refused && (a.refused || a.messages == b.messages);
}

// Feeds `stream` in pieces of the given sizes (cycled), draining the reader after each
// read as the bridge server does.
Outcome Read(std::string_view stream, const std::vector<std::size_t>& pieces) {
    MessageReader reader(kLimit);
    Outcome outcome;
    std::size_t piece = 0;
    while (!stream.empty()) {
        const std::size_t size = std::min(stream.size(), pieces[piece++ % pieces.size()]);
        if (!reader.Feed(stream.substr(0, size))) {
            outcome.refused = true;
            return outcome;
        }
        stream.remove_prefix(size);
        while (auto message = reader.Next()) {
            outcome.messages.push_back(std::move(*message));
        }
    }
    return outcome;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void CheckMessage(const std::string& message) {
    if (message.find_first_of("<>") != std::string::npos || message.size() > kLimit) {
        std::abort();
    }
    std::string joined;
    for (std::string_view token : Tokenize(message)) {
        if (token.empty()) {
            std::abort();
        }
        for (char c : token) {
            if (IsBlank(c)) {
                std::abort();
            }
        }
        joined.append(token);
    }
    std::string nonblank;
    for (char c : message) {
        if (!IsBlank(c)) {
            nonblank += c;
        }
    }
    if (joined != nonblank) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    const Outcome whole = Read(stream, {stream.size() + 1});
    for (const std::string& message : whole.messages) {
        CheckMessage(message);
    }
    // Uneven pieces from the input's own first byte, so that the fuzzer steers them.
    const std::size_t step = size > 0 ? 1 + data[0] % 61 : 1;
    const Outcome bytewise = Read(stream, {1});
    const Outcome pieces = Read(stream, {step, 2 * step + 1, 1});
    if (!SameOutcome(bytewise, whole) || !SameOutcome(pieces, whole)) {
        std::abort();
    }
    return 0;
}
