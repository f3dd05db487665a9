/*
 * Keeps LSS settings per node identity in a map and mirrors that map in a text file. Load turns
 * the file into entries through Parse, which hands each entry line to ParseLine; Save goes the
 * other way, from the map through Format to a temporary file that ReplaceFile moves into place.
 * The mutex covers the map, and in Save also the file writing. Load has to run before the first
 * Save: the constructor reads nothing, and Save writes only what the map holds, so entries still
 * only on disk would be lost.
 */
#include "lss/lss_store.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "node/node_text.h"
#include "tavikcan/sim/bit_rate.h"
#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Goes through UTF-8 because path.string() would convert to the narrow code page on Windows; the
// char8_t text has to be copied to become a std::string.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Decimal, or hex with 0x; the whole of `text`, within 32 bits.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // The length limit keeps std::stoull from throwing out of range: ten decimal digits fit 64
    // bits. 4294967296 passes here and is refused by the range check below. A bare "0x" counts as
    // decimal and fails on the x, and hex beyond eight digits is refused even if the extra ones
    // are leading zeros.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Carries only the reason. ParseLine does not know its line number, so Parse catches this and adds
// it.
struct LineError {
    std::string what;
};

// Takes KEY=VALUE words in any order, split at white space, so no value can contain a blank. The
// whole entry has to stand on this one line: vendor, product, revision, serial and node-id are
// required, bit-rate may be absent. Throws LineError at the first problem.
LssStore::Entries::value_type ParseLine(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    std::optional<std::uint32_t> fields[4];
    const char* const names[4] = {"vendor", "product", "revision", "serial"};
    std::optional<std::uint8_t> node_id;
    std::optional<std::uint32_t> bit_rate;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            throw LineError{"'" + word + "' is no KEY=VALUE"};
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        bool known = false;
        for (std::size_t i = 0; i < 4; ++i) {
            if (key == names[i]) {
                known = true;
                if (fields[i]) {
                    throw LineError{key + " is given twice"};
                }
                fields[i] = ParseNumber(value);
                if (!fields[i]) {
                    throw LineError{key + " '" + value + "' is no 32-bit number"};
                }
            }
        }
        // An identity field is done; without this it would fall through to the unknown key error.
        if (known) {
            continue;
        }
        if (key == "node-id") {
            if (node_id) {
                throw LineError{"node-id is given twice"};
            }
            const auto number = ParseNumber(value);
            // The word and the number kUnconfiguredNodeId mean the same; Format writes the word.
            if (value == "unconfigured" || (number && *number == kUnconfiguredNodeId)) {
                node_id = kUnconfiguredNodeId;
            } else if (number && *number >= 1 && *number <= 127) {
                node_id = static_cast<std::uint8_t>(*number);
            } else {
                throw LineError{"node-id '" + value + "' is neither 1..127 nor unconfigured"};
            }
        } else if (key == "bit-rate") {
            if (bit_rate) {
                throw LineError{"bit-rate is given twice"};
            }
            bit_rate = ParseNumber(value);
            if (!bit_rate || !BaudIndexOfBitRate(*bit_rate)) {
                throw LineError{"bit-rate '" + value +
                                "' is no rate of the bit-timing table (1000000, 800000, 500000, "
                                "250000, 125000, 50000, 20000, 10000)"};
            }
        } else {
            throw LineError{"unknown key '" + key + "'"};
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!fields[i]) {
            throw LineError{std::string(names[i]) + "= is missing"};
        }
    }
    if (!node_id) {
        throw LineError{"node-id= is missing"};
    }
    LssStoredSettings settings;
    settings.node_id = *node_id;
    settings.bit_rate = bit_rate;
    // The field order has to match KeyOf, or Find would miss entries read from the file.
    return {{*fields[0], *fields[1], *fields[2], *fields[3]}, settings};
}

// Replaces `target` by `source`, also where `target` exists.
bool ReplaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING the move fails once a store exists, that is from the
    // second Save on. MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached
    // the disk.
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    std::error_code error;
    std::filesystem::rename(source, target, error);
    return !error;
#endif
}

}  // namespace

LssStore::LssStore(std::filesystem::path path) : path_(std::move(path)) {}

LssStore::Entries LssStore::Parse(const std::string& text) {
    Entries entries;
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Load opens the file in binary, so CRLF line ends arrive with their '\r'. Left in place,
        // it would make a blank line look like an entry with no fields.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        // '#' starts a comment only as the first non-blank character; after an entry it would be
        // read as a word and refused.
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        try {
            auto entry = ParseLine(line);
            // insert leaves an existing entry alone and reports false. Keys compare as numbers, so
            // serial=16 and serial=0x10 with the same other fields are duplicates.
            if (!entries.insert(entry).second) {
                throw LineError{"this identity has a line already"};
            }
        } catch (const LineError& error) {
            throw SimulatorError("line " + std::to_string(number) + ": " + error.what);
        }
    }
    return entries;
}

// The heading lines start with '#', so Parse skips them. Entries come out in key order, which
// makes the text depend only on the entries. Comments added to the file by hand do not survive the
// next Save.
std::string LssStore::Format(const Entries& entries) {
    std::string text =
        "# LSS store of tavikcan-sim: what the nodes stored (LSS store configuration).\n"
        "# One line per node: its identity (0x1018), then its node id (1..127 or\n"
        "# unconfigured) and, where one was configured, its bit rate in bit/s.\n";
    for (const auto& [key, settings] : entries) {
        const auto& [vendor, product, revision, serial] = key;
        text += "vendor=0x" + Hex(vendor, 8) + " product=0x" + Hex(product, 8) + " revision=0x" +
                Hex(revision, 8) + " serial=0x" + Hex(serial, 8) + " node-id=" +
                (settings.node_id == kUnconfiguredNodeId ? std::string("unconfigured")
                                                         : std::to_string(settings.node_id));
        if (settings.bit_rate) {
            text += " bit-rate=" + std::to_string(*settings.bit_rate);
        }
        text += '\n';
    }
    return text;
}

void LssStore::Load() {
    std::error_code error;
    // A file that is not there yields false without an error; an error means the path could not be
    // examined.
    const bool exists = std::filesystem::exists(path_, error);
    if (error) {
        throw SimulatorError("LSS store '" + PathText(path_) + "': " + error.message());
    }
    Entries entries;
    if (exists) {
        if (std::filesystem::is_directory(path_, error)) {
            throw SimulatorError("LSS store '" + PathText(path_) + "' is a directory");
        }
        std::ifstream file(path_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (!file.good() && !file.eof()) {
            throw SimulatorError("LSS store '" + PathText(path_) + "' cannot be read");
        }
        try {
            entries = Parse(text.str());
        } catch (const SimulatorError& parse) {
            throw SimulatorError("LSS store '" + PathText(path_) + "': " + parse.what());
        }
    }
    // Reading and parsing work on a local map, so a failed Load throws before this point and
    // leaves the current entries as they were. A missing file replaces them with none.
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

std::optional<LssStoredSettings> LssStore::Find(const LssIdentity& identity) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(KeyOf(identity));
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

LssStoreResult LssStore::Save(const LssIdentity& identity, const LssStoredSettings& settings) {
    std::lock_guard lock(mutex_);  // one writer of the file at a time
    entries_[KeyOf(identity)] = settings;
    const std::string text = Format(entries_);
    std::filesystem::path temporary = path_;
    // Appends to the file name, so store.txt becomes store.txt.tmp in the same directory; a rename
    // within one file system needs no copying.
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Closing flushes the buffer, so a full disk may show only now; fail() also covers an open
        // that failed. Windows also needs the file closed before it can be moved.
        file.close();
        if (file.fail()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return LssStoreResult::kMediaError;
        }
    }
    if (!ReplaceFile(temporary, path_)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return LssStoreResult::kMediaError;
    }
    return LssStoreResult::kOk;
}

}  // namespace tavikcan::sim
