// Splits the socketcand byte stream into messages. socketcand has no framing beyond
// `< ... >`, and one TCP read may hold several messages or a part of one, so the
// reader buffers. A message longer than kMaxMessage is a protocol violation (no
// legitimate message comes near it), which keeps a misbehaving peer from growing
// the buffer without bound.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::open_driver::protocol {

class MessageReader {
  public:
    static constexpr std::size_t kMaxMessage = 1024;

    // Adds received bytes. False when the stream broke the framing; the reader is then
    // unusable (the connection should be dropped).
    bool Append(const char* data, std::size_t size);
    // The next complete message as its tokens (without the brackets), if any.
    std::optional<std::vector<std::string>> Next();
    // The same without copying: the body between the brackets, valid until the next
    // call of Append, Next or NextBody.
    std::optional<std::string_view> NextBody();
    bool Broken() const { return broken_; }

  private:
    // Bytes before head_ are consumed messages. They are dropped once per Append
    // rather than once per message, so that a read holding many short messages costs
    // one move of the buffer, not one per message.
    std::string buffer_;
    std::size_t head_ = 0;
    std::size_t scanned_ = 0;
    bool broken_ = false;
};

// The tokens of one message without copies; the views point into the body. A message
// with more than kMax tokens keeps the first kMax and sets `count` to kMax + 1, so that
// a decoder that checks the count refuses it as it would the full list.
struct TokenViews {
    static constexpr std::size_t kMax = 8;
    std::array<std::string_view, kMax> items;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    std::string_view operator[](std::size_t i) const { return items[i]; }
};

TokenViews TokenizeViews(std::string_view body);

// Splits a message body at blanks; runs of blanks count as one separator.
std::vector<std::string> Tokenize(std::string_view body);

}  // namespace tavikcan::open_driver::protocol
