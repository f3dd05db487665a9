#include "protocol/message_reader.h"

namespace tavikcan::open_driver::protocol {

std::vector<std::string> Tokenize(std::string_view body) {
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < body.size()) {
        while (pos < body.size() &&
               (body[pos] == ' ' || body[pos] == '\n' || body[pos] == '\r' || body[pos] == '\t')) {
            ++pos;
        }
        std::size_t start = pos;
        while (pos < body.size() && body[pos] != ' ' && body[pos] != '\n' && body[pos] != '\r' &&
               body[pos] != '\t') {
            ++pos;
        }
        if (pos > start) {
            tokens.emplace_back(body.substr(start, pos - start));
        }
    }
    return tokens;
}

bool MessageReader::Append(const char* data, std::size_t size) {
    if (broken_) {
        return false;
    }
    buffer_.append(data, size);
    // Everything before the first '<' is noise between messages (a stray newline);
    // anything else there breaks the framing.
    std::size_t start = buffer_.find('<');
    std::string_view before(buffer_.data(), start == std::string::npos ? buffer_.size() : start);
    for (char c : before) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            broken_ = true;
            return false;
        }
    }
    if (start == std::string::npos) {
        buffer_.clear();
        scanned_ = 0;
        return true;
    }
    if (start > 0) {
        buffer_.erase(0, start);
        scanned_ = 0;
    }
    // A partial message that is already too long can never become valid.
    std::size_t end = buffer_.find('>');
    if (end == std::string::npos && buffer_.size() > kMaxMessage) {
        broken_ = true;
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> MessageReader::Next() {
    if (broken_ || buffer_.empty()) {
        return std::nullopt;
    }
    std::size_t end = buffer_.find('>', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    if (end > kMaxMessage) {
        broken_ = true;
        return std::nullopt;
    }
    std::string_view body(buffer_.data() + 1, end - 1);
    if (body.find('<') != std::string_view::npos) {
        broken_ = true;
        return std::nullopt;
    }
    std::vector<std::string> tokens = Tokenize(body);
    // Drop the message and any blanks up to the next one.
    std::size_t next = end + 1;
    while (next < buffer_.size() && buffer_[next] != '<') {
        char c = buffer_[next];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            broken_ = true;
            return std::nullopt;
        }
        ++next;
    }
    buffer_.erase(0, next);
    scanned_ = 0;
    return tokens;
}

}  // namespace tavikcan::open_driver::protocol
