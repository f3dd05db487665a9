/*
 * Cuts the received byte stream into message bodies and splits bodies into words. Append adds
 * bytes and drops consumed ones; NextBody then yields one body per call until no complete message
 * is left, and Next copies that body into tokens. Between successful calls head_ rests on a '<' or
 * at the end of the buffer, and scanned_ tells how far the search for '>' has come. Once broken_
 * is set, it stays set and all three refuse to go on.
 */
#include "protocol/message_reader.h"
#include "protocol/blanks.h"

namespace tavikcan::open_driver::protocol {

namespace {

// Calls `take` with each token of `body`; runs of blanks count as one separator.
template <typename Take>
void ForEachToken(std::string_view body, Take&& take) {
    const char* pos = body.data();
    const char* const end = pos + body.size();
    while (pos < end) {
        while (pos < end && IsBlank(*pos)) {
            ++pos;
        }
        const char* start = pos;
        while (pos < end && !IsBlank(*pos)) {
            ++pos;
        }
        if (pos > start) {
            take(std::string_view(start, static_cast<std::size_t>(pos - start)));
        }
    }
}

}  // namespace

std::vector<std::string> Tokenize(std::string_view body) {
    std::vector<std::string> tokens;
    ForEachToken(body, [&](std::string_view token) { tokens.emplace_back(token); });
    return tokens;
}

TokenViews TokenizeViews(std::string_view body) {
    TokenViews views;
    ForEachToken(body, [&](std::string_view token) {
        if (views.count < TokenViews::kMax) {
            views.items[views.count++] = token;
        } else {
            views.count = TokenViews::kMax + 1;
        }
    });
    return views;
}

bool MessageReader::Append(const char* data, std::size_t size) {
    if (broken_) {
        return false;
    }
    if (head_ > 0) {
        buffer_.erase(0, head_);
        // Positions shift with the erased bytes: with head_ at 30 and scanned_ at 50, the search
        // resumes at 20 in the shortened buffer.
        scanned_ = scanned_ > head_ ? scanned_ - head_ : 0;
        head_ = 0;
    }
    buffer_.append(data, size);
    // Everything before the first '<' is noise between messages (a stray newline);
    // anything else there breaks the framing.
    std::size_t start = buffer_.find('<');
    std::string_view before(buffer_.data(), start == std::string::npos ? buffer_.size() : start);
    for (char c : before) {
        if (!IsBlank(c)) {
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

std::optional<std::string_view> MessageReader::NextBody() {
    if (broken_ || head_ >= buffer_.size()) {
        return std::nullopt;
    }
    std::size_t end = buffer_.find('>', scanned_ > head_ ? scanned_ : head_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    // The difference counts the '<' as well as the body, so the longest body accepted has 1023
    // characters.
    if (end - head_ > kMaxMessage) {
        broken_ = true;
        return std::nullopt;
    }
    std::string_view body(buffer_.data() + head_ + 1, end - head_ - 1);
    // A second '<' before the '>' means that the first message was never closed.
    if (body.find('<') != std::string_view::npos) {
        broken_ = true;
        return std::nullopt;
    }
    // Drop the message and any blanks up to the next one.
    std::size_t next = end + 1;
    // This looks beyond the message before handing it out, so stray text after a complete message
    // breaks the stream and withholds that message too.
    while (next < buffer_.size() && buffer_[next] != '<') {
        if (!IsBlank(buffer_[next])) {
            broken_ = true;
            return std::nullopt;
        }
        ++next;
    }
    head_ = next;
    scanned_ = next;
    return body;
}

std::optional<std::vector<std::string>> MessageReader::Next() {
    auto body = NextBody();
    if (!body) {
        return std::nullopt;
    }
    return Tokenize(*body);
}

}  // namespace tavikcan::open_driver::protocol
