#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavikcan::sim {

// Cuts the socketcand byte stream into messages. A TCP read may hold several messages or
// part of one, so bytes are buffered until a '>' closes the message. Bytes outside
// `< ... >` are skipped, as socketcand does.
class MessageReader {
  public:
    explicit MessageReader(std::size_t max_message_length = 1024)
        : max_length_(max_message_length) {}

    // Appends received bytes. False when a message grows beyond the limit, complete or
    // not: the peer does not speak the protocol and the connection should be closed.
    bool Feed(std::string_view bytes);
    // The next complete message without its brackets ("send 602 8 ..."), if any.
    std::optional<std::string> Next();
    // The same into `body`, whose capacity is reused: false when no message is complete.
    bool NextInto(std::string& body);

  private:
    std::string buffer_;
    std::size_t max_length_;
};

// Splits a message body at blanks; empty tokens are dropped.
std::vector<std::string_view> Tokenize(std::string_view body);
// The same into `tokens` (cleared first), whose capacity is reused.
void Tokenize(std::string_view body, std::vector<std::string_view>& tokens);

}  // namespace tavikcan::sim
