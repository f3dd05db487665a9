/*
 * Turns network management traffic into words: the master's two-byte commands and a node's
 * one-byte state frames. Both decoders build a summary and named fields from the payload and
 * append problems for what breaks the rules, so a malformed frame still yields a readable result.
 * The name tables answer nullptr for codes they do not know, and the decoders put a hex text in
 * its place. Nothing is kept between calls, so the caller has to pass in whether a guarding answer
 * is outstanding.
 */
#include "bus/nmt_text.h"

#include "bus/bus_text.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

using namespace bus_text;

// The result must be tested for nullptr before it goes into a std::string, which cannot be built
// from a null pointer.
const char* NmtCommandName(std::uint8_t commandSpecifier) {
    switch (commandSpecifier) {
        case 0x01:
            return "start";
        case 0x02:
            return "stop";
        case 0x80:
            return "enter pre-operational";
        case 0x81:
            return "reset node";
        case 0x82:
            return "reset communication";
        default:
            return nullptr;
    }
}

// Expects the state with the toggle bit already removed: 0x05 gives "operational", 0x85 finds no
// name.
const char* NmtStateName(std::uint8_t state) {
    switch (state) {
        case 0x00:
            return "boot-up";
        case 0x04:
            return "stopped";
        case 0x05:
            return "operational";
        case 0x7F:
            return "pre-operational";
        default:
            return nullptr;
    }
}

namespace {

// "node 5", "all nodes", "node 200 (no such node)".
std::string TargetText(std::uint8_t target) {
    if (target == 0) {
        return "all nodes";
    }
    std::string text = "node " + std::to_string(target);
    // The target byte can hold numbers that no node can have; the text keeps the number and says
    // so.
    if (target > 127) {
        text += " (no such node)";
    }
    return text;
}

// The command before its target: "reset node" reads as "reset node 5" but "reset all nodes".
std::string CommandWithTarget(std::uint8_t commandSpecifier, std::uint8_t target) {
    const char* name = NmtCommandName(commandSpecifier);
    if (name == nullptr) {
        return "unknown NMT command " + Hex(commandSpecifier, 2) + " for " + TargetText(target);
    }
    // The name of 0x81 already ends in "node", so the general form below would give "reset node
    // node 5". Here 81 05 gives "reset node 5" and 81 00 gives "reset all nodes".
    if (commandSpecifier == 0x81) {
        return "reset " + TargetText(target);
    }
    return std::string(name) + " " + TargetText(target);
}

}  // namespace

DecodedFrame DecodeNmt(const BusFrame& frame) {
    if (frame.remote) {
        return UnexpectedRemote(frame, Service::kNmt, "NMT");
    }
    DecodedFrame decoded;
    decoded.service = Service::kNmt;
    const auto bytes = Payload(frame);
    // Without the second byte the target is unknown, so the node stays unset and the command alone
    // is named, if at least that byte arrived.
    if (bytes.size() < 2) {
        decoded.summary = "NMT command";
        if (!bytes.empty()) {
            const char* name = NmtCommandName(bytes[0]);
            decoded.summary += name != nullptr ? std::string(" ") + name : " " + Hex(bytes[0], 2);
            AddUnsigned(decoded, "commandSpecifier", bytes[0]);
        }
        AddProblem(decoded, "too short: " + ByteCount(bytes.size()) +
                                ", NMT commands have 2 (command, node)");
        return decoded;
    }
    const std::uint8_t commandSpecifier = bytes[0];
    const std::uint8_t target = bytes[1];
    // A command to all nodes, or to a number above 127, belongs to no single node: the node stays
    // unset and the number appears in targetNode alone.
    if (target >= 1 && target <= 127) {
        decoded.node = target;
    }
    decoded.summary = CommandWithTarget(commandSpecifier, target);
    const char* name = NmtCommandName(commandSpecifier);
    AddText(decoded, "command", name != nullptr ? name : "unknown");
    AddUnsigned(decoded, "commandSpecifier", commandSpecifier);
    AddUnsigned(decoded, "targetNode", target);
    if (name == nullptr) {
        AddProblem(decoded, "CiA 301 defines no NMT command " + Hex(commandSpecifier, 2));
    }
    if (target > 127) {
        AddProblem(decoded, "node ids are 1..127, 0 for all nodes");
    }
    // Surplus bytes are reported but do not stop the decoding; the first two still count as
    // command and target.
    if (bytes.size() > 2) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", NMT commands have 2");
    }
    return decoded;
}

DecodedFrame DecodeErrorControl(const BusFrame& frame, std::uint8_t node, bool guardingRequested) {
    DecodedFrame decoded;
    decoded.service = Service::kHeartbeat;
    decoded.node = node;
    const std::string who = "node " + std::to_string(node);
    // A remote frame carries no data, so it is handled before the payload is read; otherwise it
    // would pass for a heartbeat without its state byte.
    if (frame.remote) {
        decoded.summary = "node guarding request " + who;
        AddText(decoded, "kind", "guarding request");
        AddFlag(decoded, "remote", true);
        if (frame.dlc != 1) {
            AddProblem(decoded, "DLC " + std::to_string(frame.dlc) + ", the answer has 1 byte");
        }
        return decoded;
    }
    const auto bytes = Payload(frame);
    if (bytes.empty()) {
        decoded.summary = "heartbeat " + who + " without its state byte";
        AddText(decoded, "kind", "heartbeat");
        AddProblem(decoded, "no data, error control frames have 1 byte");
        return decoded;
    }
    const std::uint8_t byte = bytes[0];
    // The toggle bit alternates from reply to reply, so every other reply has bit 7 clear and
    // looks like a heartbeat. 0x85 is a reply with state 0x05 and toggle 1 in any case; 0x05 is a
    // reply with toggle 0 if a request is outstanding, else a heartbeat.
    const bool guarding = guardingRequested || (byte & 0x80) != 0;
    const std::uint8_t state = guarding ? static_cast<std::uint8_t>(byte & 0x7F) : byte;
    const char* name = NmtStateName(state);
    const std::string stateText = name != nullptr ? name : "unknown state " + Hex(state, 2);
    // Tested before the boot-up case, so that a requested answer with state 0 stays a guarding
    // reply.
    if (guarding) {
        const unsigned toggle = byte >> 7;
        decoded.summary =
            "node guarding reply " + who + ": " + stateText + ", toggle " + std::to_string(toggle);
        AddText(decoded, "kind", "guarding reply");
        AddText(decoded, "state", stateText);
        AddUnsigned(decoded, "stateCode", state);
        AddUnsigned(decoded, "toggle", toggle);
    } else if (state == 0x00) {
        decoded.summary = "boot-up " + who;
        AddText(decoded, "kind", "boot-up");
        AddText(decoded, "state", stateText);
        AddUnsigned(decoded, "stateCode", state);
    } else {
        decoded.summary = "heartbeat " + who + ": " + stateText;
        AddText(decoded, "kind", "heartbeat");
        AddText(decoded, "state", stateText);
        AddUnsigned(decoded, "stateCode", state);
    }
    if (name == nullptr) {
        AddProblem(decoded, "CiA 301 defines no NMT state " + Hex(state, 2));
    }
    if (bytes.size() > 1) {
        AddProblem(decoded, ByteCount(bytes.size()) + ", error control frames have 1");
    }
    return decoded;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
