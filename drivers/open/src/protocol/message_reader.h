// Splits the socketcand byte stream into messages. socketcand has no framing beyond
// `< ... >`, and one TCP read may hold several messages or a part of one, so the
// reader buffers. A message longer than kMaxMessage is a protocol violation (no
// legitimate message comes near it), which keeps a misbehaving peer from growing
// the buffer without bound.
#pragma once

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
    bool Broken() const { return broken_; }

  private:
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool broken_ = false;
};

// Splits a message body at blanks; runs of blanks count as one separator.
std::vector<std::string> Tokenize(std::string_view body);

}  // namespace tavikcan::open_driver::protocol
