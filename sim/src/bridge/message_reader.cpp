#include "bridge/message_reader.h"

namespace tavikcan::sim {

bool MessageReader::Feed(std::string_view bytes) {
    if (buffer_.empty()) {
        std::size_t open = bytes.find('<');
        if (open == std::string_view::npos) {
            return true;  // noise between messages
        }
        bytes.remove_prefix(open);
    }
    buffer_.append(bytes);
    // Each message is measured from the first '<' after the previous '>' up to its own '>'
    // (or the end, while unfinished), broken starts it resynchronises over included: so a
    // message too long is refused whether it comes in one read or in many.
    std::size_t open = buffer_.find('<');
    while (open != std::string::npos) {
        const std::size_t close = buffer_.find('>', open);
        if ((close == std::string::npos ? buffer_.size() : close) - open > max_length_) {
            return false;
        }
        if (close == std::string::npos) {
            break;
        }
        open = buffer_.find('<', close + 1);
    }
    return true;
}

std::optional<std::string> MessageReader::Next() {
    std::string body;
    if (!NextInto(body)) {
        return std::nullopt;
    }
    return body;
}

bool MessageReader::NextInto(std::string& body) {
    for (;;) {
        const std::size_t close = buffer_.find('>');
        if (close == std::string::npos) {
            return false;
        }
        // The message starts at the last '<' before its '>': a broken message followed by
        // a good one ("< sen < echo >") resynchronises on the good one.
        const std::size_t open = buffer_.rfind('<', close);
        const bool found = open != std::string::npos;
        if (found) {
            body.assign(buffer_, open + 1, close - open - 1);
        }
        const std::size_t next = buffer_.find('<', close + 1);
        if (next == std::string::npos) {
            buffer_.clear();
        } else {
            buffer_.erase(0, next);
        }
        if (found) {
            return true;
        }
        // A stray '>' without an opening '<': look further.
    }
}

std::vector<std::string_view> Tokenize(std::string_view body) {
    std::vector<std::string_view> tokens;
    Tokenize(body, tokens);
    return tokens;
}

void Tokenize(std::string_view body, std::vector<std::string_view>& tokens) {
    tokens.clear();
    std::size_t position = 0;
    while (position < body.size()) {
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t' ||
                                          body[position] == '\r' || body[position] == '\n')) {
            ++position;
        }
        std::size_t start = position;
        while (position < body.size() && body[position] != ' ' && body[position] != '\t' &&
               body[position] != '\r' && body[position] != '\n') {
            ++position;
        }
        if (position > start) {
            tokens.push_back(body.substr(start, position - start));
        }
    }
}

}  // namespace tavikcan::sim
