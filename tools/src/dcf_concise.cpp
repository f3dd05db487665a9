#include "dcf_concise.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "retries.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/concise_dcf.h"
#include "tavikcan/master/hex_text.h"
#include "tavikcan/master/pdo_procedure.h"
#include "value_files.h"

namespace tavikcan::tool {

namespace {

// A long domain would fill the terminal: its first bytes are enough to know it by.
constexpr std::size_t kShownBytes = 16;

std::string ByteCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string EntryCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// The data of an entry, which a concise DCF gives without its type: a number of 1, 2, 4
// or 8 bytes as little-endian hex, as the node takes it; anything else as bytes.
std::string DataText(const std::vector<std::uint8_t>& data) {
    const std::size_t size = data.size();
    if (size == 1 || size == 2 || size == 4 || size == 8) {
        return "0x" + Hex(eds::DecodeUnsigned(data), static_cast<int>(size * 2));
    }
    if (size == 0) {
        return "(empty)";
    }
    const std::span<const std::uint8_t> shown(data.data(), std::min(size, kShownBytes));
    return HexBytes(shown) + (size > kShownBytes ? " ..." : "") + " (" + ByteCount(size) + ")";
}

Json EntryJson(const ConciseDcfEntry& entry) {
    Json json;
    json["index"] = "0x" + Hex(entry.index, 4);
    json["subindex"] = "0x" + Hex(entry.subindex, 2);
    json["size"] = entry.data.size();
    json["data"] = HexBytes(entry.data);
    return json;
}

std::string EntryLine(const char* what, const ConciseDcfEntry& entry) {
    return std::string("  ") + what + ObjectName(entry.index, entry.subindex) + " = " +
           DataText(entry.data);
}

// " (read-only 26, const 3)": what was left out, by reason, in the order they first came.
std::string LeftOutByReason(const std::vector<DcfSkip>& leftOut) {
    std::vector<std::pair<std::string, std::size_t>> reasons;
    for (const DcfSkip& skip : leftOut) {
        auto found = std::find_if(reasons.begin(), reasons.end(),
                                  [&](const auto& reason) { return reason.first == skip.reason; });
        if (found == reasons.end()) {
            reasons.emplace_back(skip.reason, 1);
        } else {
            ++found->second;
        }
    }
    std::string text;
    for (const auto& [reason, count] : reasons) {
        text += (text.empty() ? " (" : ", ") + Printable(reason) + " " + std::to_string(count);
    }
    return text.empty() ? text : text + ")";
}

std::vector<ConciseDcfEntry> ReadConcise(const std::string& path) {
    if (path != kStandardStream) {
        return ReadConciseDcfFile(cli::PathFromUtf8(path));  // kBadFile: exit 2, as a bad DCF
    }
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        return DecodeConciseDcf(bytes);
    } catch (const MasterError& refused) {
        throw ToolError(kExitUsage, std::string("standard input is ") + refused.what());
    }
}

}  // namespace

int RunDcfCompile(const CommonOptions& common, const std::string& dcfPath, const eds::EdsFile& dcf,
                  std::uint8_t node, bool defaults, const std::string& outPath) {
    const bool toStdout = outPath == kStandardStream;
    if (toStdout && common.json) {
        throw UsageError(
            "OUT - puts the concise DCF on stdout, where --json puts its document; give OUT a "
            "path, or leave out --json");
    }
    const char* const values = defaults ? "DefaultValue" : "ParameterValue";
    std::vector<DcfSkip> leftOut;
    std::vector<ConciseDcfEntry> entries;
    std::vector<std::uint8_t> bytes;
    try {
        entries = CompileConciseDcf(dcf, node, defaults, &leftOut);
        bytes = EncodeConciseDcf(entries);
    } catch (const MasterError& refused) {
        // A fault of the file, not of the command line: no "see --help".
        throw ToolError(kExitUsage, std::string(refused.what()) + "; nothing was written");
    }
    if (entries.empty() && leftOut.empty()) {
        cli::PrintWarning("tavikcan", dcf.origin + " has no " + values +
                                          (defaults ? "" : " (--defaults compiles DefaultValue)"));
    }
    ValueOutput output(outPath);
    output.Commit(bytes);

    if (common.json) {
        Json document;
        document["node"] = static_cast<int>(node);
        document["file"] = Utf8Text(dcfPath);
        document["out"] = Utf8Text(outPath);
        document["values"] = values;
        Json list = Json::array();
        for (const ConciseDcfEntry& entry : entries) {
            list.push_back(EntryJson(entry));
        }
        Json left = Json::array();
        for (const DcfSkip& skip : leftOut) {
            Json json;
            json["index"] = "0x" + Hex(skip.index, 4);
            json["subindex"] = "0x" + Hex(skip.subindex, 2);
            if (!skip.name.empty()) {
                json["name"] = Utf8Text(skip.name);
            }
            json["reason"] = Utf8Text(skip.reason);
            left.push_back(std::move(json));
        }
        document["entries"] = std::move(list);
        document["leftOut"] = std::move(left);
        Json summary;
        summary["entries"] = entries.size();
        summary["bytes"] = bytes.size();
        summary["leftOut"] = leftOut.size();
        document["summary"] = std::move(summary);
        document["exitCode"] = static_cast<int>(kExitOk);
        PrintJson(document);
        return kExitOk;
    }
    // With the file on stdout, what is said goes to stderr.
    std::ostream& out = toStdout ? std::cerr : std::cout;
    out << "node " << static_cast<int>(node) << ": the " << values << "s of " << dcf.origin
        << " as a concise DCF to " << (toStdout ? "stdout" : outPath) << " ($NODEID is "
        << static_cast<int>(node) << ")\n";
    for (const DcfSkip& skip : leftOut) {
        out << "  left out " << ObjectName(skip.index, skip.subindex) << "  "
            << Printable(skip.reason) << (skip.name.empty() ? "" : "  " + Printable(skip.name))
            << "\n";
    }
    out << EntryCount(entries.size()) << ", " << ByteCount(bytes.size()) << ", left out "
        << leftOut.size() << LeftOutByReason(leftOut) << "\n";
    return kExitOk;
}

int RunConciseApply(const CommonOptions& common, std::uint8_t node, const std::string& path,
                    bool dryRun, std::int32_t retries) {
    const std::vector<ConciseDcfEntry> entries = ReadConcise(path);
    const std::string origin = path == kStandardStream ? "standard input" : "'" + path + "'";
    const bool json = common.json;
    auto text = [json](const std::string& line) {
        if (!json) {
            std::cout << line << "\n";
        }
    };
    Json list = Json::array();
    auto listed = [&list](const ConciseDcfEntry& entry, const char* action) -> Json& {
        Json item = EntryJson(entry);
        item["action"] = action;
        list.push_back(std::move(item));
        return list.back();
    };
    text("node " + std::to_string(node) + ": " + (dryRun ? "would write " : "writing ") +
         EntryCount(entries.size()) + " of the concise DCF " + Printable(origin));
    if (entries.empty()) {
        cli::PrintWarning("tavikcan", origin + " holds no entry");
    }

    ConciseDcfApplyReport report;
    if (dryRun) {
        for (const ConciseDcfEntry& entry : entries) {
            text(EntryLine("write  ", entry));
            listed(entry, "write");
        }
        report.written = entries.size();
    } else {
        Session session(common);
        session.Load();
        session.Can().SdoRetryCount(AttemptsFor(retries));
        session.Connect();
        // Each line as its entry is taken: a long apply shows how far it has come.
        report = ApplyConciseDcf(session.Can(), node, entries,
                                 [&](const ConciseDcfEntry& entry, std::size_t) {
                                     text(EntryLine("write  ", entry));
                                     listed(entry, "write");
                                 });
        if (report.failedAt) {
            const ConciseDcfEntry& failed = entries[*report.failedAt];
            text(EntryLine("FAILED ", failed) + ": " + report.failure);
            listed(failed, "failed")["error"] = Utf8Text(report.failure);
            for (std::size_t i = *report.failedAt + 1; i < entries.size(); ++i) {
                listed(entries[i], "not tried");
            }
            if (report.notTried != 0) {
                // The entries after it may depend on it (a PDO's mapping on its
                // invalidation): none is written without it.
                const std::string who = "node " + std::to_string(node);
                text((report.failureKind == Failure::kNoAnswer  ? who + " did not answer"
                      : report.failureKind == Failure::kRefused ? who + " refused it"
                                                                : std::string("it failed")) +
                     ": the " + EntryCount(report.notTried) + " after it were not tried");
            }
        }
    }
    const std::size_t failed = report.failedAt ? 1 : 0;
    const int exitCode = ExitCodeFor(report.failureKind);
    if (json) {
        Json document;
        document["node"] = static_cast<int>(node);
        document["file"] = Utf8Text(path);
        document["concise"] = true;
        document["dryRun"] = dryRun;
        document["entries"] = std::move(list);
        Json summary;
        summary["entries"] = entries.size();
        summary["written"] = report.written;
        summary["failed"] = failed;
        summary["notTried"] = report.notTried;
        document["summary"] = std::move(summary);
        document["exitCode"] = exitCode;
        PrintJson(document);
    } else if (dryRun) {
        std::cout << "would write " << EntryCount(entries.size())
                  << " (dry run: the node was not touched)\n";
    } else {
        std::cout << "written " << report.written << ", failed " << failed << ", not tried "
                  << report.notTried << "\n";
    }
    return exitCode;
}

}  // namespace tavikcan::tool
