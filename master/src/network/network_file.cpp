/*
 * Turns the YAML text of a network file into a NetworkDescription, or throws a MasterError that
 * names the file and, where known, the line and key. ReadNetworkFile checks the path and size,
 * loads the bytes and passes them to ReadNetworkText, which scans the raw lines for a second
 * document before it parses. ReadDocument then walks the top-level keys: options first, then the
 * master, then the slaves, because master and slaves take defaults from the options. Refusals of
 * the field readers know no file name; ReadNetworkText catches them and adds it.
 */
#include "tavikcan/master/network_file.h"

#include <fstream>
#include <map>
#include <sstream>

#include "network/key_suggestion.h"
#include "network/network_keys.h"
#include "tavikcan/master/master_error.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

namespace {

using network::Field;
using network::FieldRefusal;

// "FILE:LINE: key `KEY`: REASON", without the parts that do not apply.
std::string Where(const std::string& origin, std::size_t line, const std::string& key) {
    std::string where = network::Place(origin, line);
    if (!key.empty()) {
        where += "key `" + key + "`: ";
    }
    return where;
}

// Being [[noreturn]] lets ReadNetworkText end its catch blocks with this call and no return value.
[[noreturn]] void Refuse(const std::string& origin, std::size_t line, const std::string& key,
                         const std::string& reason) {
    throw MasterError(Failure::kBadFile, Where(origin, line, key) + reason);
}

NetworkDescription ReadDocument(const YAML::Node& document, const std::filesystem::path& baseFolder,
                                const std::string& origin) {
    NetworkDescription network;
    // An empty or comment-only text parses to a null node and gets its own message; a list or a
    // bare scalar gets the other.
    if (!document.IsMap()) {
        Refuse(
            origin, 0, "",
            std::string(document.IsNull() ? "the file holds no keys" : "the file is no mapping") +
                ": a network file is a mapping of `master`, `options` and one key per "
                "slave");
    }
    const Field top{document, "", 1};
    const std::vector<Field> entries = network::MapEntries(top);

    // The first pass only picks out these two, so they may stand anywhere in the file, even after
    // the slaves that use their defaults. A key the file lacks leaves its Field
    // default-constructed, and ReadOptions and ReadMaster have to take that.
    Field options, master;
    for (const Field& entry : entries) {
        if (entry.key == "options") {
            options = entry;
        } else if (entry.key == "master") {
            master = entry;
        }
    }
    const network::FileOptions fileOptions = network::ReadOptions(options, baseFolder);
    network.master = network::ReadMaster(master, fileOptions);

    // One context serves all slaves, so they share the DCF cache. It refers to fileOptions, origin
    // and network.warnings instead of copying them: warnings of a slave land in the result
    // directly.
    network::SlaveContext context{fileOptions, origin, network.warnings, {}, {}};
    // The slave of each node id so far: its name and the line of its key.
    std::map<std::uint8_t, std::pair<std::string, std::size_t>> byNodeId;
    for (const Field& entry : entries) {
        // Has to come before the test for a leading dot, as front() needs a non-empty key.
        if (entry.key.empty()) {
            Refuse(origin, entry.line, "", "a key without a name: each slave is named by its key");
        }
        if (entry.key == "options" || entry.key == "master" || entry.key.front() == '.') {
            continue;  // keys starting with '.' hold YAML anchors for the others
        }
        // A slave's name is free, so a likely misspelling of a reserved key cannot be refused,
        // only warned of.
        const std::string near = network::NearestKey(entry.key, {"master", "options"});
        if (!near.empty()) {
            network.warnings.push_back(network::Place(origin, entry.line) + "`" + entry.key +
                                       "` is read as a slave; did you mean `" + near + "`?");
        }
        std::optional<SlaveDescription> slave = network::ReadSlave(entry, context);
        if (!slave) {
            continue;
        }
        const std::string key = entry.Child("node_id");
        // Finds the line of the node_id key, so that the two refusals below point there; the
        // slave's own line is the fallback.
        const std::size_t line = [&] {
            for (const Field& item : network::MapEntries(entry)) {
                if (item.key == key) {
                    return item.line;
                }
            }
            return entry.line;
        }();
        if (slave->nodeId == network.master.nodeId) {
            Refuse(
                origin, line, key,
                "node id " + std::to_string(slave->nodeId) + " is the master's (master.node_id)");
        }
        // If two slaves both have node id 5, the later one is refused, and the message names the
        // earlier one and its line.
        if (const auto other = byNodeId.find(slave->nodeId); other != byNodeId.end()) {
            Refuse(origin, line, key,
                   "node id " + std::to_string(slave->nodeId) + " is given to `" +
                       other->second.first + "` too (line " + std::to_string(other->second.second) +
                       ")");
        }
        // The name is copied into the map before the slave is moved from.
        byNodeId.emplace(slave->nodeId, std::make_pair(slave->name, slave->location.line));
        network.slaves.push_back(std::move(*slave));
    }
    // Also reached when the file has slaves but each was left out for want of a node id.
    if (network.slaves.empty()) {
        network.warnings.push_back(origin + ": the file describes no slave");
    }
    return network;
}

// A line that starts with a document marker ("---" or "...", then a blank or the end).
bool IsMarker(std::string_view line, std::string_view marker) {
    // A line shorter than three characters cannot equal the marker, so line[3] is read only where
    // it exists. "----" is no marker, since its fourth character is '-'; '\r' is accepted for
    // files with CRLF line ends.
    return line.substr(0, 3) == marker &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r');
}

// Refuses a text of several YAML documents. A document marker stands at the start of a
// line, where YAML allows nothing else to (not even within a block or quoted scalar), so
// the lines tell: a "---" is allowed before the first content only, and nothing but
// comments after a "...". The parser is then asked for one document only: yaml-cpp 0.7's
// reader of all documents (LoadAll) never returns on some broken texts (one starting with
// a stray ',').
void CheckOneDocument(std::string_view text, const std::string& origin) {
    bool content = false, started = false, ended = false;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline: `end` is then npos, the line is the whole rest, and
        // the emptied text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        // Blank lines, comments and directives ahead of the document change no state. For "%YAML
        // 1.2", "---", "master: {}" the first line is quiet, the second sets `started`, the third
        // sets `content`; another "---" would be refused.
        const bool quiet = first == std::string_view::npos || line[first] == '#' ||
                           (!content && !started && line.front() == '%');
        if (IsMarker(line, "---")) {
            if (content || started || ended) {
                Refuse(origin, number, "",
                       "a second YAML document starts here (---): a network file is one");
            }
            started = true;
            const std::size_t rest = line.find_first_not_of(" \t\r", 3);
            content = rest != std::string_view::npos && line[rest] != '#';
        } else if (IsMarker(line, "...")) {
            ended = true;
        } else if (!quiet) {
            if (ended) {
                Refuse(origin, number, "",
                       "a second YAML document starts here (after ...): a network file is one");
            }
            content = true;
        }
    }
}

}  // namespace

NetworkDescription ReadNetworkText(std::string_view text, const std::filesystem::path& baseFolder,
                                   const std::string& origin) {
    try {
        // Must precede the parser: YAML::Load takes the first document and would silently drop the
        // rest.
        CheckOneDocument(text, origin);
        return ReadDocument(YAML::Load(std::string(text)), baseFolder, origin);
    } catch (const FieldRefusal& refusal) {
        Refuse(origin, refusal.Line(), refusal.Key(), refusal.what());
    } catch (const YAML::Exception& error) {
        const std::size_t line =
            error.mark.line >= 0 ? static_cast<std::size_t>(error.mark.line) + 1 : 0;
        Refuse(origin, line, "", "YAML syntax error: " + error.msg);
    }
}

NetworkDescription ReadNetworkFile(const std::filesystem::path& path) {
    const std::string origin = network::PathText(path);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before `error`, which may be set for a missing file too and would give a less plain
    // message.
    if (status.type() == std::filesystem::file_type::not_found) {
        Refuse(origin, 0, "", "cannot read the network file: no such file");
    }
    if (error) {
        Refuse(origin, 0, "", "cannot read the network file: " + error.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        Refuse(origin, 0, "", "cannot read the network file: not a regular file");
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        Refuse(origin, 0, "", "cannot read the network file: " + error.message());
    }
    // Checked before reading, so that an oversized file is never loaded into memory.
    if (size > kMaxNetworkFileSize) {
        Refuse(
            origin, 0, "",
            "cannot read the network file: too large for one (" + std::to_string(size) + " bytes)");
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Inserting an empty stream buffer sets the failbit, so an empty file fails here as well. With
    // size 0 the empty text goes on, and ReadDocument refuses it for holding no keys.
    if (!file || !(text << file.rdbuf())) {
        if (size != 0) {
            Refuse(origin, 0, "", "cannot read the network file: it cannot be opened or read");
        }
    }
    // A bare name such as "net.yml" has an empty parent path; "." stands for the current folder.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    NetworkDescription network = ReadNetworkText(text.str(), folder, origin);
    network.file = path;
    return network;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
