/*
 * Speaks the bridge's text protocol from the client side, so that tests can send frames and check
 * what comes back. Received bytes collect in one buffer, from which messages between '<' and '>'
 * are cut one at a time. Parsing tells bus messages (frame, rtr, error) from replies; bus messages
 * met while waiting for a reply move to a backlog, which Next empties before it turns to the
 * buffer. Waits run against a deadline fixed when the call starts, and once the peer has closed,
 * the socket is not read again.
 */
#include "socketcand_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tavikcan/net/poll.h"
#include "tavikcan/net/tcp.h"

namespace sim_test {

namespace net = tavikcan::net;

// Tokens are split at whitespace, so "2B 17" gives 0x2B, 0x17. A token that does not start as a
// hex number makes std::stoul throw.
std::vector<std::uint8_t> Bytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    std::istringstream stream{std::string(hex)};
    std::string token;
    while (stream >> token) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Room for a space, two digits and the terminating null.
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

// Returns nothing for replies such as "< ok >", which is how the readers below tell the two apart.
std::optional<BusMessage> ParseBusMessage(const std::string& message) {
    // "< frame 605 123.456789 4300 >", "< rtr 705 123.456789 1 >", "< error 4 123.456789 >"
    std::istringstream stream(message);
    std::string open, kind;
    stream >> open >> kind;
    if (open != "<" || (kind != "frame" && kind != "rtr" && kind != "error")) {
        return std::nullopt;
    }
    BusMessage parsed;
    parsed.kind = kind;
    std::string first, second, third;
    stream >> first >> second;
    if (kind == "error") {
        // An error reply ("< error unknown command >") is no bus message.
        if (first.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
            second.find('.') == std::string::npos) {
            return std::nullopt;
        }
        parsed.id = static_cast<std::uint32_t>(std::stoul(first, nullptr, 16));
        parsed.id_text = first;
        parsed.timestamp = second;
        return parsed;
    }
    // The text keeps what the number loses, such as leading zeros.
    parsed.id_text = first;
    parsed.id = static_cast<std::uint32_t>(std::stoul(first, nullptr, 16));
    parsed.timestamp = second;
    stream >> third;
    if (kind == "rtr") {
        parsed.dlc = static_cast<unsigned>(std::stoul(third));
        return parsed;
    }
    // A frame without data has the closing bracket as its third token. Otherwise the data is one
    // run of digits, two per byte: "4300" becomes 0x43, 0x00 and a dlc of 2.
    if (third != ">") {
        for (std::size_t i = 0; i + 1 < third.size(); i += 2) {
            parsed.data.push_back(
                static_cast<std::uint8_t>(std::stoul(third.substr(i, 2), nullptr, 16)));
        }
    }
    parsed.dlc = static_cast<unsigned>(parsed.data.size());
    return parsed;
}

SocketcandClient::SocketcandClient(std::uint16_t port)
    : socket_(net::ConnectTcp(net::Ipv4{127, 0, 0, 1}, port)) {}

SocketcandClient::SocketcandClient(net::Socket connected) : socket_(std::move(connected)) {}

// Gives up without an error when the peer closes or kWait runs out, so a caller notices only by
// what fails to arrive.
void SocketcandClient::Send(std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
        net::IoResult result = net::Send(
            socket_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (result.closed) {
            return;
        }
        if (result.would_block) {
            std::vector<net::PollEntry> entries{{socket_.Native(), false, true}};
            net::Poll(entries, std::chrono::milliseconds(50));
            continue;
        }
        // The socket may take only part of the text; the loop goes on with the rest.
        bytes.remove_prefix(result.bytes);
    }
}

// Returns true as soon as some bytes came in, which need not complete a message, so callers try
// Take again. The socket is read before the deadline is checked: even with no time left, bytes
// already waiting are collected.
bool SocketcandClient::Fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) {
        return false;
    }
    for (;;) {
        std::uint8_t chunk[4096];
        net::IoResult result = net::Receive(socket_, chunk);
        if (result.bytes > 0) {
            buffer_.append(reinterpret_cast<const char*>(chunk), result.bytes);
            return true;
        }
        if (result.closed) {
            closed_ = true;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<net::PollEntry> entries{{socket_.Native(), true, false}};
        net::Poll(entries, left);
    }
}

// Leaves an unfinished message in the buffer for the next Fill to complete. Anything ahead of the
// '<' is dropped along with the message taken.
std::optional<std::string> SocketcandClient::Take() {
    const std::size_t open = buffer_.find('<');
    if (open == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t close = buffer_.find('>', open);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::string message = buffer_.substr(open, close - open + 1);
    buffer_.erase(0, close + 1);
    return message;
}

std::optional<std::string> SocketcandClient::Next(std::chrono::milliseconds timeout) {
    // Messages in the backlog arrived before those still in the buffer, so they go first to keep
    // the order.
    if (!backlog_.empty()) {
        std::string message = backlog_.front();
        backlog_.pop_front();
        return message;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto message = Take()) {
            return message;
        }
        if (!Fill(deadline)) {
            return std::nullopt;
        }
    }
}

// Skips the backlog, since only bus messages are ever put there.
std::optional<std::string> SocketcandClient::NextReply(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::deque<std::string> kept;
    std::optional<std::string> reply;
    for (;;) {
        std::optional<std::string> message;
        if (auto taken = Take()) {
            message = taken;
        } else if (!Fill(deadline)) {
            break;
        } else {
            continue;
        }
        if (ParseBusMessage(*message)) {
            kept.push_back(*message);
            continue;
        }
        reply = message;
        break;
    }
    // Done on a timeout too, so bus messages passed over are not lost. Appending keeps them in
    // order of arrival.
    backlog_.insert(backlog_.end(), kept.begin(), kept.end());
    return reply;
}

// Messages that do not match are discarded, replies included; a test waiting for several frames
// must ask for them in the order they arrive.
std::optional<BusMessage> SocketcandClient::NextBus(
    const std::function<bool(const BusMessage&)>& wanted, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped to zero, so messages already received are still examined after the deadline.
        auto message = Next(std::max(left, std::chrono::milliseconds(0)));
        if (!message) {
            return std::nullopt;
        }
        auto parsed = ParseBusMessage(*message);
        if (parsed && wanted(*parsed)) {
            return parsed;
        }
    }
}

std::optional<BusMessage> SocketcandClient::NextFrame(std::uint32_t id,
                                                      std::chrono::milliseconds timeout) {
    return NextBus([id](const BusMessage& m) { return m.kind == "frame" && m.id == id; }, timeout);
}

bool SocketcandClient::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_) {
        // Fill also returns false when it finds the connection closed, hence the second look at
        // closed_. Bytes that arrive meanwhile stay in the buffer.
        if (!Fill(deadline) && !closed_) {
            return false;
        }
    }
    return true;
}

bool SocketcandClient::OpenRawMode(const std::string& bus) {
    auto hi = Next();
    EXPECT_EQ(hi, "< hi >");
    Send("< open " + bus + " >");
    auto opened = NextReply();
    EXPECT_EQ(opened, "< ok >");
    // Frames may arrive ahead of this reply; NextReply keeps them for later reads.
    Send("< rawmode >");
    auto raw = NextReply();
    EXPECT_EQ(raw, "< ok >");
    return hi == "< hi >" && opened == "< ok >" && raw == "< ok >";
}

// Sending 0x40, 0x00 to id 0x605 gives "< send 605 2 40 00 >". Ids are padded to three digits, and
// larger ones take as many as they need.
void SocketcandClient::SendFrame(std::uint32_t id, const std::vector<std::uint8_t>& data) {
    char text[16];
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(id));
    std::string message = "< send " + std::string(text) + " " + std::to_string(data.size());
    for (std::uint8_t byte : data) {
        std::snprintf(text, sizeof text, " %02X", byte);
        message += text;
    }
    Send(message + " >");
}

// Node 5 is asked on 0x605 and answers on 0x585. An earlier 0x585 frame left unread would be taken
// for the answer, so responses must be consumed before the next request.
std::optional<std::vector<std::uint8_t>> SocketcandClient::Sdo(
    std::uint8_t node, const std::vector<std::uint8_t>& request,
    std::chrono::milliseconds timeout) {
    SendFrame(0x600u + node, request);
    auto response = NextFrame(0x580u + node, timeout);
    if (!response) {
        return std::nullopt;
    }
    return response->data;
}

}  // namespace sim_test
