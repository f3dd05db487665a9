// `tavikcan dcf apply`: writes what a DCF configures to a node, PDOs through their
// procedure, then reads every entry back and shows what differs.
#include <algorithm>
#include <iostream>

#include "arguments.h"
#include "command.h"
#include "dcf_plan.h"
#include "errors.h"
#include "json_output.h"
#include "output.h"
#include "retries.h"
#include "sdo_access.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/cli/system_text.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "values.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

std::string ValueText(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    if (eds::IsInteger(dataType) && !bytes.empty() && bytes.size() <= 8) {
        return "0x" + Hex(eds::DecodeUnsigned(bytes), static_cast<int>(bytes.size() * 2));
    }
    return DecodeValue(ValueTypeFromDataType(dataType), bytes).text;
}

Json ValueJson(std::uint16_t dataType, std::span<const std::uint8_t> bytes) {
    return Utf8Text(ValueText(dataType, bytes));
}

// "  Name" for the end of a line, nothing for an entry without a name.
std::string NameSuffix(const std::string& name) {
    return name.empty() ? std::string{} : "  " + Printable(name);
}

std::string StepValue(const PdoStep& step) {
    const std::string value = "0x" + Hex(step.Value(), static_cast<int>(step.bytes.size() * 2));
    if (!step.ofNodesCobId) {
        return value;
    }
    return step.letter == 'a' ? "(node's COB-ID) | 0x80000000" : "(node's COB-ID as it was)";
}

Json Address(std::uint16_t index, std::uint8_t subindex, const std::string& name) {
    Json json;
    json["index"] = "0x" + Hex(index, 4);
    json["subindex"] = "0x" + Hex(subindex, 2);
    if (!name.empty()) {
        json["name"] = Utf8Text(name);
    }
    return json;
}

// What the procedure knows of the PDO it did not finish.
std::string LeftText(const PdoOutcome& outcome) {
    if (!outcome.leftInvalid) {
        return "the PDO's state is unknown (the node may have applied the step)";
    }
    return *outcome.leftInvalid ? "the PDO was left invalid" : "the PDO was left as it was";
}

struct Counts {
    std::size_t written = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t differing = 0;
};

class DcfCommand final : public Command {
  public:
    DcfCommand() : Command("dcf", "apply a DCF's configuration to a node") {}

    std::string Details() const override {
        return "`dcf apply` writes what a DCF file configures to a node; `tavikcan dcf apply "
               "--help` tells more.";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        apply_ = app.add_subcommand("apply", "write a DCF's values to a node and check them");
        app.require_subcommand(1);
        help.SetUsage(&app, "apply NODE FILE [OPTIONS]");
        help.SetUsage(apply_, "NODE FILE [--defaults] [--dry-run] [--other-node] [OPTIONS]");
        help.SetDescription(
            apply_,
            "Write a DCF's values to a node and check them.\n\n"
            "Writes the ParameterValue of every entry of FILE (with --defaults the "
            "DefaultValue instead), in index order; $NODEID in values is NODE. PDO "
            "parameters (0x1400-0x1BFF) are written per PDO the way `tavikcan pdo map` "
            "does (invalidate, mapping, parameters, COB-ID as the file gives it, or as the "
            "node had it). Entries that cannot be written are skipped with the reason: "
            "read-only and const entries, domains without a value, the highest sub-index of "
            "PDO objects, 0x1010/0x1011 (store and restore commands). A write the node "
            "refuses is reported and the others go on (when it does not answer, the rest are "
            "not tried). Then every entry written is read back "
            "(write-only ones excepted) and what differs is listed. The last line sums up: "
            "written, skipped, failed, differing.\n\n"
            "--dry-run lists what would be written, in order, without connecting.\n\n"
            "A DCF made for another node ([DeviceComissioning] NodeID is not NODE) that sets "
            "COB-IDs as fixed numbers (of its emergency, SDO server or PDOs, rather than with "
            "$NODEID) is refused before anything is written: NODE would get the other node's "
            "identifiers, and two nodes would share them. --other-node applies it all the "
            "same.\n\n"
            "Exit code: 0 when every entry was written and reads back as written; the code of "
            "the first failure (6 for an abort, 5 for no answer, ...) when a write failed or a "
            "value of the file is no value of its type; 1 when all was written but something "
            "reads back differently.\n\n"
            "Examples:\n"
            "tavikcan dcf apply 5 axis.dcf --dry-run\n"
            "tavikcan dcf apply 5 axis.dcf\n"
            "tavikcan dcf apply 7 device.eds --defaults\n\n"
            "With --json, one JSON document on stdout: \"actions\" in order, "
            "\"differences\" and \"summary\".");
        apply_->add_option("NODE", nodeText_, "node id, 1..127")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
        apply_->add_option("FILE", path_, "the DCF (or EDS) file")->required()->type_name("");
        cli::AddFlag(*apply_, "--defaults", defaults_,
                     "write the DefaultValue of each entry instead of its ParameterValue");
        cli::AddFlag(*apply_, "--dry-run", dryRun_,
                     "list what would be written, in order, without touching the node");
        cli::AddFlag(*apply_, "--other-node", otherNode_,
                     "apply a DCF made for another node ([DeviceComissioning] NodeID) even "
                     "though it sets fixed COB-IDs");
        AddRetriesOption(*apply_, retries_,
                         "more attempts after a failed SDO transfer (default 0: a refusal is "
                         "final)");
    }

    int Run(const CommonOptions& common) override {
        const std::uint8_t node = ParseNodeId(nodeText_);
        eds::EdsFile file;
        try {
            file = eds::ReadEdsFile(cli::PathFromUtf8(path_));
        } catch (const eds::EdsError& error) {
            throw ToolError(kExitUsage, error.what());
        }
        for (const std::string& line : file.warnings.Lines()) {
            std::cerr << "warning: DCF " << file.origin << ": " << line << "\n";
        }
        const DcfPlan plan = PlanDcf(file, node, defaults_);
        RefuseOtherNodesFile(file, plan, node);
        json_ = common.json;
        document_ = Json();
        document_["node"] = static_cast<int>(node);
        document_["file"] = Utf8Text(path_);
        document_["values"] = defaults_ ? "DefaultValue" : "ParameterValue";
        document_["dryRun"] = dryRun_;
        actions_ = Json::array();
        counts_ = {};
        firstFailure_ = 0;
        if (plan.actions.empty() && plan.skipped.empty()) {
            cli::PrintWarning("tavikcan",
                              std::string("the file has no ") +
                                  (defaults_ ? "DefaultValue" : "ParameterValue") +
                                  (defaults_ ? "" : " (--defaults writes DefaultValue)"));
        }
        Text("node " + std::to_string(node) + ": " + (dryRun_ ? "would write " : "writing ") +
             (defaults_ ? "DefaultValue" : "ParameterValue") + "s of " + file.origin);

        std::unique_ptr<Session> session;
        if (!dryRun_) {
            session = std::make_unique<Session>(common);
            session->Load();
            session->Can().SdoRetryCount(AttemptsFor(retries_));
            session->Connect();
        }
        std::vector<const DcfValue*> written;
        std::size_t skip = 0;
        auto listSkips = [&](std::uint16_t before) {
            for (; skip < plan.skipped.size() && plan.skipped[skip].index < before; ++skip) {
                ListSkip(plan.skipped[skip]);
            }
        };
        std::size_t left = 0;  // entries not tried once the node stopped answering
        for (const DcfAction& action : plan.actions) {
            if (firstFailure_ == kExitNoAnswer) {
                left += action.write ? 1 : action.pdoValues.size();
                continue;
            }
            if (action.write) {
                listSkips(action.write->index);
                WriteOne(session.get(), node, *action.write, written);
            } else {
                listSkips(action.pdo->pdo.CommunicationIndex());
                WritePdo(session.get(), node, action, written);
            }
        }
        listSkips(0xFFFF);
        for (; skip < plan.skipped.size(); ++skip) {
            ListSkip(plan.skipped[skip]);
        }
        if (left != 0) {
            // A node that does not answer one write does not answer the next: each would
            // wait out the time-out.
            counts_.failed += left;
            Text("node " + std::to_string(node) + " did not answer: the " + std::to_string(left) +
                 " entries after it were not tried");
            document_["notTried"] = left;
        }
        Json differences = Json::array();
        if (session && firstFailure_ != kExitNoAnswer) {
            CheckBack(*session, node, written, differences);
        }

        const std::string summary =
            dryRun_ ? "would write " + std::to_string(counts_.written) + ", skip " +
                          std::to_string(counts_.skipped) + ", bad values " +
                          std::to_string(counts_.failed) + " (dry run: the node was not touched)"
                    : "written " + std::to_string(counts_.written) + ", skipped " +
                          std::to_string(counts_.skipped) + ", failed " +
                          std::to_string(counts_.failed) + ", differing " +
                          std::to_string(counts_.differing);
        int exitCode = firstFailure_ != 0       ? firstFailure_
                       : counts_.differing != 0 ? static_cast<int>(kExitFailure)
                                                : static_cast<int>(kExitOk);
        if (json_) {
            document_["actions"] = std::move(actions_);
            document_["differences"] = std::move(differences);
            Json counts;
            counts["written"] = counts_.written;
            counts["skipped"] = counts_.skipped;
            counts["failed"] = counts_.failed;
            counts["differing"] = counts_.differing;
            document_["summary"] = std::move(counts);
            document_["exitCode"] = exitCode;
            PrintJson(document_);
        } else {
            std::cout << summary << "\n";
        }
        return exitCode;
    }

  private:
    // A DCF made for another node ([DeviceComissioning] NodeID) that sets COB-IDs as fixed
    // numbers would give this node the other node's identifiers: two nodes would send on
    // the same ones. Refused before anything is written, unless --other-node.
    void RefuseOtherNodesFile(const eds::EdsFile& file, const DcfPlan& plan,
                              std::uint8_t node) const {
        if (!file.commissioning || !file.commissioning->node_id ||
            *file.commissioning->node_id == node) {
            return;
        }
        const std::string madeFor = std::to_string(*file.commissioning->node_id);
        const std::vector<const DcfValue*> fixed = FixedIdentifiers(plan);
        if (fixed.empty()) {
            return;  // its identifiers follow $NODEID: they fit any node
        }
        if (otherNode_) {
            cli::PrintWarning("tavikcan", file.origin + " was made for node " + madeFor +
                                              "; applying it to node " + std::to_string(node) +
                                              " with its fixed COB-IDs (--other-node)");
            return;
        }
        std::string list;
        for (std::size_t i = 0; i < fixed.size() && i < 3; ++i) {
            list += (i == 0 ? "" : ", ") + ObjectName(fixed[i]->index, fixed[i]->subindex) + " = " +
                    ValueText(fixed[i]->dataType, fixed[i]->bytes);
        }
        if (fixed.size() > 3) {
            list += " and " + std::to_string(fixed.size() - 3) + " more";
        }
        throw ToolError(kExitUsage,
                        file.origin + " was made for node " + madeFor +
                            " ([DeviceComissioning] NodeID=" + madeFor + ", line " +
                            std::to_string(file.commissioning->node_id_line) +
                            ") and sets fixed COB-IDs (" + list + "): on node " +
                            std::to_string(node) + " they would be node " + madeFor +
                            "'s identifiers, and two nodes would share them. Nothing was written; "
                            "--other-node applies it all the same");
    }

    void Text(const std::string& line) const {
        if (!json_) {
            std::cout << line << "\n";
        }
    }

    void Fail(int exitCode) {
        ++counts_.failed;
        if (firstFailure_ == 0) {
            firstFailure_ = exitCode;
        }
    }

    void ListSkip(const DcfSkip& skip) {
        const std::string where = ObjectName(skip.index, skip.subindex);
        if (skip.bad) {
            Fail(kExitUsage);
            Text("  bad    " + where + "  " + Printable(skip.reason) + NameSuffix(skip.name));
        } else {
            ++counts_.skipped;
            Text("  skip   " + where + "  " + skip.reason + NameSuffix(skip.name));
        }
        Json json = Address(skip.index, skip.subindex, skip.name);
        json["action"] = skip.bad ? "bad value" : "skip";
        json["reason"] = Utf8Text(skip.reason);
        actions_.push_back(std::move(json));
    }

    void WriteOne(Session* session, std::uint8_t node, const DcfValue& value,
                  std::vector<const DcfValue*>& written) {
        const std::string where = ObjectName(value.index, value.subindex);
        const std::string shown = ValueText(value.dataType, value.bytes);
        Json json = Address(value.index, value.subindex, value.name);
        json["action"] = "write";
        json["value"] = ValueJson(value.dataType, value.bytes);
        if (session != nullptr) {
            try {
                WriteObject(session->Can(), node, value.index, value.subindex, value.bytes);
            } catch (const TavikCanInteropSdoException& error) {
                Fail(ExitCodeForSdoFailure(error));
                Text("  FAILED " + where + " = " + shown + NameSuffix(value.name) + ": " +
                     SdoFailureText(error));
                json["error"] = SdoFailureText(error);
                actions_.push_back(std::move(json));
                return;
            }
            written.push_back(&value);
        }
        ++counts_.written;
        Text("  write  " + where + " = " + shown + NameSuffix(value.name));
        actions_.push_back(std::move(json));
    }

    void WritePdo(Session* session, std::uint8_t node, const DcfAction& action,
                  std::vector<const DcfValue*>& written) {
        const PdoChange& change = *action.pdo;
        Json json;
        json["action"] = "pdo";
        json["pdo"] = change.pdo.Name();
        Text("  " + change.pdo.Name() + " (" + std::to_string(action.pdoValues.size()) +
             " entries, through the PDO procedure)");
        auto stepJson = [](const PdoStep& step) {
            Json s;
            s["step"] = std::string(1, step.letter);
            s["what"] = step.what;
            s["index"] = "0x" + Hex(step.index, 4);
            s["subindex"] = "0x" + Hex(step.subindex, 2);
            s["value"] = StepValue(step);
            return s;
        };
        auto stepLine = [](const PdoStep& step) {
            return "    " + std::string(1, step.letter) + " " +
                   ObjectName(step.index, step.subindex) + " = " + StepValue(step) + "  " +
                   step.what;
        };
        Json steps = Json::array();
        if (session == nullptr) {
            for (const PdoStep& step : PlanPdoChange(change, std::nullopt)) {
                Text(stepLine(step));
                steps.push_back(stepJson(step));
            }
            counts_.written += action.pdoValues.size();
            json["steps"] = std::move(steps);
            actions_.push_back(std::move(json));
            return;
        }
        const PdoOutcome outcome = ApplyPdoChange(session->Can(), node, change);
        for (const PdoStep& step : outcome.done) {
            Text(stepLine(step));
            steps.push_back(stepJson(step));
        }
        json["steps"] = std::move(steps);
        if (outcome.failed) {
            const PdoStep& step = *outcome.failed;
            const std::string text = "step " + std::string(1, step.letter) + " (" + step.what +
                                     ") " + ObjectName(step.index, step.subindex) + ": " +
                                     outcome.failure + "; " + LeftText(outcome);
            Text("    FAILED " + text);
            json["error"] = text;
            json["leftInvalid"] = outcome.leftInvalid ? Json(*outcome.leftInvalid) : Json(nullptr);
            // Not one of the PDO's entries is in force as the file wants it.
            counts_.failed += action.pdoValues.size();
            if (firstFailure_ == 0) {
                firstFailure_ = outcome.exitCode;
            }
        } else {
            counts_.written += action.pdoValues.size();
            for (const DcfValue& value : action.pdoValues) {
                written.push_back(&value);
            }
        }
        actions_.push_back(std::move(json));
    }

    void CheckBack(Session& session, std::uint8_t node, const std::vector<const DcfValue*>& written,
                   Json& differences) {
        bool headed = false;
        for (const DcfValue* value : written) {
            if (!value->readBack) {
                continue;
            }
            const std::string where = ObjectName(value->index, value->subindex);
            std::string read;
            Json readJson;
            try {
                const auto bytes = ReadObject(
                    session.Can(), node, value->index, value->subindex,
                    std::max<std::int32_t>(kDefaultReadLimit,
                                           static_cast<std::int32_t>(value->bytes.size())));
                if (bytes == value->bytes) {
                    continue;
                }
                read = ValueText(value->dataType, bytes);
                readJson = ValueJson(value->dataType, bytes);
            } catch (const TavikCanInteropSdoException& error) {
                read = "cannot be read back: " + SdoFailureText(error);
                readJson = nullptr;
            }
            ++counts_.differing;
            if (!headed) {
                Text("read back, differs:");
                headed = true;
            }
            Text("  " + where + NameSuffix(value->name) + ": wrote " +
                 ValueText(value->dataType, value->bytes) + ", reads " + Printable(read));
            Json json = Address(value->index, value->subindex, value->name);
            json["written"] = ValueJson(value->dataType, value->bytes);
            const bool unreadable = readJson.is_null();
            json["read"] = std::move(readJson);
            if (unreadable) {
                json["error"] = read;
            }
            differences.push_back(std::move(json));
        }
    }

    CLI::App* apply_ = nullptr;
    std::string nodeText_;
    std::string path_;
    bool defaults_ = false;
    bool dryRun_ = false;
    bool otherNode_ = false;
    std::int32_t retries_ = 0;

    bool json_ = false;
    Json document_;
    Json actions_;
    Counts counts_;
    int firstFailure_ = 0;
};

}  // namespace

std::unique_ptr<Command> MakeDcfCommand() {
    return std::make_unique<DcfCommand>();
}

}  // namespace tavikcan::tool
