// `tavikcan pdo show|map`: a node's PDOs as they are configured, and mapping one of them
// through the procedure nodes accept (pdo_procedure.h).
#include <iostream>
#include <sstream>

#include "arguments.h"
#include "command.h"
#include "errors.h"
#include "json_output.h"
#include "master_names.h"
#include "output.h"
#include "pdo_report.h"
#include "retries.h"
#include "session.h"
#include "tavikcan/cli/messages.h"
#include "tavikcan/cli/options.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/master/eds_names.h"
#include "tavikcan/master/pdo_objects.h"
#include "tavikcan/master/pdo_parameters.h"
#include "tavikcan/master/pdo_procedure.h"
#include "tavikcan/master/sdo_access.h"

namespace tavikcan::tool {

using namespace Tavik::Metrology::Can::TavikCan::Interop;

namespace {

// Builds the JSON object for one PDO in `pdo show --json`. A parameter the node lacks becomes
// null, so a script can tell "not there" from zero. The keys derived from the COB-ID or the
// transmission type are left out when their source is absent.
Json PdoJson(const PdoParameters& p, const std::optional<EdsNames>& eds) {
    const bool transmit = p.pdo.kind == PdoKind::kTransmit;
    Json pdo;
    pdo["pdo"] = p.pdo.Name();
    pdo["communicationIndex"] = "0x" + Hex(p.pdo.CommunicationIndex(), 4);
    pdo["mappingIndex"] = "0x" + Hex(p.pdo.MappingIndex(), 4);
    // The COB-ID packs flags above the identifier, so it is given both raw and taken apart. With
    // 0xC0000185, bit 31 makes "valid" false and, for a TPDO, bit 30 makes "rtrAllowed" false.
    // Both flags are negative in the raw value, hence the comparisons with 0.
    if (p.cobId) {
        pdo["cobId"] = "0x" + Hex(*p.cobId, 8);
        pdo["canId"] = IdentifierText(*p.cobId);
        pdo["valid"] = (*p.cobId & kCobIdInvalid) == 0;
        // Remote requests ask a node to send, so the flag is reported for TPDOs only; an RPDO has
        // no "rtrAllowed" key at all.
        if (transmit) {
            pdo["rtrAllowed"] = (*p.cobId & kCobIdNoRtr) == 0;
        }
        pdo["extended"] = (*p.cobId & kCobIdExtended) != 0;
    } else {
        pdo["cobId"] = nullptr;
    }
    // The meaning text needs the direction as well as the number, because the same transmission
    // type reads differently for an RPDO and a TPDO.
    if (p.transmissionType) {
        pdo["transmissionType"] = *p.transmissionType;
        pdo["transmission"] = TransmissionTypeMeaning(*p.transmissionType, p.pdo.kind);
    } else {
        pdo["transmissionType"] = nullptr;
    }
    // The node counts the inhibit time in tenths of a millisecond: 15 becomes 1.5. Dividing by
    // 10.0 rather than 10 keeps the fraction. The event timer below is already in milliseconds and
    // is passed on as it is.
    pdo["inhibitTimeMs"] = p.inhibitTime ? Json(*p.inhibitTime / 10.0) : Json(nullptr);
    pdo["eventTimerMs"] = p.eventTimer ? Json(*p.eventTimer) : Json(nullptr);
    pdo["syncStart"] = p.syncStart ? Json(*p.syncStart) : Json(nullptr);
    pdo["mappingCount"] = p.mappingCount ? Json(*p.mappingCount) : Json(nullptr);
    Json mapping = Json::array();
    for (const auto& entry : p.mapping) {
        Json object;
        object["index"] = "0x" + Hex(entry.index, 4);
        object["subindex"] = "0x" + Hex(entry.subindex, 2);
        object["bits"] = entry.bits;
        // The "name" key appears only when a name was found, so without --eds the entries carry
        // just index, subindex and bits.
        if (const std::string name = EntryName(eds, entry.index, entry.subindex); !name.empty()) {
            object["name"] = Utf8Text(name);
        }
        mapping.push_back(std::move(object));
    }
    pdo["mapping"] = std::move(mapping);
    return pdo;
}

// --- pdo map ----------------------------------------------------------------------------

std::string StepValueText(const PdoStep& step) {
    return "0x" + Hex(step.Value(), static_cast<int>(step.bytes.size() * 2));
}

// Used for the steps done and for the refused one, so both have the same shape; Report adds the
// failure text to the latter. "value" is missing when the step carries no bytes.
Json StepJson(const PdoStep& step) {
    Json json;
    json["step"] = std::string(1, step.letter);
    json["what"] = step.what;
    json["index"] = "0x" + Hex(step.index, 4);
    json["subindex"] = "0x" + Hex(step.subindex, 2);
    if (!step.bytes.empty()) {
        json["value"] = StepValueText(step);
    }
    return json;
}

class PdoCommand final : public Command {
  public:
    PdoCommand() : Command("pdo", "show a node's PDOs, or map one") {}

    std::string Details() const override {
        return "`pdo show` lists every RPDO and TPDO of a node with its COB-ID, transmission "
               "type, timers and mapped objects; `pdo map` sets what one PDO carries. "
               "`tavikcan pdo show --help` and `tavikcan pdo map --help` tell more.";
    }

    void Define(CLI::App& app, cli::HelpFormatter& help) override {
        show_ = app.add_subcommand("show", "show every RPDO and TPDO of a node");
        map_ = app.add_subcommand("map", "map objects into one PDO and set its parameters");
        app.require_subcommand(1);
        help.SetUsage(&app, "show|map NODE ... [OPTIONS]");
        help.SetUsage(show_, "NODE [--eds FILE] [OPTIONS]");
        help.SetUsage(map_, "NODE tpdoN|rpdoN [OBJ...] [OPTIONS]");
        help.SetDescription(
            show_,
            "Show every RPDO and TPDO of a node.\n\n"
            "Reads the communication parameters (0x1400-0x15FF RPDO, 0x1800-0x19FF TPDO) and "
            "the mappings (0x1600-0x17FF, 0x1A00-0x1BFF) over SDO, PDO 1 up to the first "
            "the node does not have. For each: the COB-ID and whether the PDO is valid (bit "
            "31; for a TPDO also whether remote requests are allowed, bit 30), the "
            "transmission type and what it means, the inhibit time (ms), the event timer "
            "(ms), the SYNC start value when the node has one, and the mapped objects with "
            "their bit lengths (and names with --eds). What the node does not have is shown "
            "as absent.\n\n"
            "Example:\ntavikcan pdo show 5 --eds io_device.eds\n\n"
            "With --json, one JSON document on stdout: {\"node\", \"rpdos\": [...], "
            "\"tpdos\": [...]}, absent entries as null.");
        help.SetDescription(
            map_,
            "Map objects into one PDO and set its parameters.\n\n"
            "OBJ is INDEX:SUB (hexadecimal), INDEX:SUB:BITS, or with --eds an entry's name. "
            "The bit length is BITS when given, else the size of the entry's data type in "
            "the --eds file, else the size of the value the node returns when the tool reads "
            "the object first. Without OBJ the mapping stays as it is and only the options "
            "given are set.\n\n"
            "The PDO is changed the way nodes accept it: (a) invalidate the COB-ID (bit 31), "
            "(b) mapping sub 0 to 0, (c) the entries, (d) sub 0 to their number, (e) the "
            "transmission type, inhibit time, event timer, SYNC start value given, (f) the "
            "COB-ID with bit 31 clear. A step the node refuses is reported with its object "
            "and abort code, and the PDO is left invalid (not validated with half a "
            "mapping); `pdo show` shows it, a new `pdo map` repairs it.\n\n"
            "Before step a, what the tool knows the node would refuse is refused, and nothing "
            "is written (exit 2): more than 64 bits in all (from BITS, the EDS file or the "
            "values the node returns), an object the --eds file gives PDOMapping=0, or one "
            "whose access there does not fit the PDO (read-only into an RPDO, write-only into "
            "a TPDO). Afterwards the COB-ID, the mapping and the parameters set are read back "
            "and what the node holds is shown; a value that reads back otherwise than written "
            "(a write the node applied after the time-out, another master) is an error (exit "
            "1). A step without an answer leaves the PDO's state unknown unless the read-back "
            "tells it.\n\n"
            "Examples:\n"
            "tavikcan pdo map 5 tpdo1 6000:01 6401:01 --transmission-type 255 "
            "--event-timer 100\n"
            "tavikcan pdo map 5 rpdo1 6200:01:8 6200:02:8 --cob-id 0x305\n"
            "tavikcan pdo map 5 tpdo1 --event-timer 0\n\n"
            "With --json, one JSON document on stdout: the steps done, \"readBack\" (what "
            "the node holds), \"differences\" and \"valid\" (null: not known); for a "
            "failure the step refused, \"error\", \"exitCode\" and \"leftInvalid\".");
        for (CLI::App* leaf : {show_, map_}) {
            leaf->add_option("NODE", nodeText_, "node id, 1..127")
                ->required()
                ->type_name("")
                ->check(cli::Checked([](const std::string& text) { ParseNodeId(text); }));
        }
        map_->add_option("PDO", pdoText_, "the PDO: tpdo1..tpdo512 or rpdo1..rpdo512")
            ->required()
            ->type_name("")
            ->check(cli::Checked([](const std::string& text) { ParsePdoName(text); }));
        map_->add_option("OBJ", objects_,
                         "objects to map, in order: INDEX:SUB[:BITS] or a name from --eds")
            ->type_name("")
            ->expected(0, 64);
        for (CLI::App* leaf : {show_, map_}) {
            cli::AddText(*leaf, "--eds", edsPath_, "FILE",
                         "EDS file of the node: names of the mapped objects (and bit lengths "
                         "for map)");
            AddRetriesOption(*leaf, retries_,
                             "more attempts after a failed SDO transfer (default 0: a refusal "
                             "is final)");
        }
        cli::AddInteger(*map_, "--transmission-type", transmissionType_, 0, 255, "T",
                        "0 acyclic synchronous, 1..240 every T-th SYNC, 252/253 on remote "
                        "request (TPDO), 254/255 event-driven");
        cli::AddTime(*map_, "--event-timer", eventTimer_, cli::TimeUnit::kMilliseconds,
                     std::chrono::milliseconds(0), std::chrono::milliseconds(65535), "MS",
                     "event timer in ms (0: off), for event-driven TPDOs");
        cli::AddText(*map_, "--inhibit-time", inhibitText_, "MS",
                     "least time between two TPDOs in ms, in steps of 0.1 (0..6553.5)",
                     [](const std::string& text) { ParseInhibitTime(text); });
        cli::AddInteger(*map_, "--sync-start", syncStart_, 0, 240, "N",
                        "SYNC counter value at which a synchronous TPDO starts (sub 6)");
        cli::AddHexInteger(*map_, "--cob-id", cobId_, 1, 0x7FF, "ID",
                           "new 11-bit CAN identifier in hexadecimal, 0x optional (default: "
                           "the node's own; the RTR bit stays as it is)");
    }

    int Run(const CommonOptions& common) override {
        const std::uint8_t node = ParseNodeId(nodeText_);
        std::optional<EdsNames> eds;
        if (edsPath_) {
            eds = EdsNames::Load(*edsPath_);
        }
        if (map_->parsed()) {
            return RunMap(common, node, eds);
        }
        Session session(common);
        session.Load();
        session.Can().SdoRetryCount(AttemptsFor(retries_));
        session.Connect();
        const auto rpdos = ReadPdos(session.Can(), node, PdoKind::kReceive);
        const auto tpdos = ReadPdos(session.Can(), node, PdoKind::kTransmit);
        if (common.json) {
            Json document;
            document["node"] = static_cast<int>(node);
            for (const auto& [key, list] :
                 {std::pair{"rpdos", &rpdos}, std::pair{"tpdos", &tpdos}}) {
                Json array = Json::array();
                for (const auto& pdo : *list) {
                    array.push_back(PdoJson(pdo, eds));
                }
                document[key] = std::move(array);
            }
            PrintJson(document);
            return kExitOk;
        }
        PrintPdoReport(node, rpdos, tpdos, eds);
        return kExitOk;
    }

  private:
    // Converts milliseconds with at most one decimal into the tenths the node stores, using
    // integers only so that no rounding creeps in: "0.5" gives 5, "10" gives 100, "6553.5" gives
    // 65535.
    static std::uint16_t ParseInhibitTime(const std::string& text) {
        const std::size_t dot = text.find('.');
        // Without a dot the position is npos, and substr then returns the whole text.
        const std::string whole = text.substr(0, dot);
        // A missing decimal counts as "0". "10." leaves this empty and "1.25" leaves two digits;
        // both fail the length test below.
        const std::string tenth = dot == std::string::npos ? "0" : text.substr(dot + 1);
        if (whole.empty() || tenth.size() != 1 ||
            whole.find_first_not_of("0123456789") != std::string::npos ||
            tenth.find_first_not_of("0123456789") != std::string::npos) {
            throw UsageError("inhibit time '" + text +
                             "' is no time in ms with at most one decimal (0.5, 10, 6553.5)");
        }
        // The whole part is capped at 6553 before it is multiplied, so the sum cannot exceed
        // 65539.
        const std::uint64_t units = ParseUnsigned(whole, 6553, "inhibit time") * 10 +
                                    static_cast<std::uint64_t>(tenth[0] - '0');
        // Catches the last few values the cap lets through: 6553.6 to 6553.9 would be 65536 to
        // 65539, which no longer fit in 16 bits.
        if (units > 0xFFFF) {
            throw UsageError("inhibit time '" + text + "' is out of range (at most 6553.5 ms)");
        }
        return static_cast<std::uint16_t>(units);
    }

    int RunMap(const CommonOptions& common, std::uint8_t node, const std::optional<EdsNames>& eds) {
        PdoChange change;
        change.pdo = ParsePdoName(pdoText_);
        std::vector<MappedObject> objects;
        for (const auto& text : objects_) {
            objects.push_back(ParseMappedObject(text, eds));
        }
        if (transmissionType_) {
            change.communication[2] = {static_cast<std::uint8_t>(*transmissionType_)};
        }
        if (inhibitText_) {
            change.communication[3] = eds::EncodeUnsigned(ParseInhibitTime(*inhibitText_), 2);
        }
        if (eventTimer_) {
            change.communication[5] =
                eds::EncodeUnsigned(static_cast<std::uint64_t>(*eventTimer_), 2);
        }
        if (syncStart_) {
            change.communication[6] = {static_cast<std::uint8_t>(*syncStart_)};
        }
        if (objects.empty() && change.communication.empty() && !cobId_) {
            throw UsageError("nothing to change: give objects to map or an option to set");
        }
        const std::string where = "node " + std::to_string(node) + " " + change.pdo.Name();
        // What the command line and the EDS file tell is checked before the command
        // connects; the bit lengths the node tells, before the PDO is touched.
        RefuseMapping(where, objects, change.pdo.kind);

        Session session(common);
        session.Load();
        session.Can().SdoRetryCount(AttemptsFor(retries_));
        session.Connect();
        // Bit lengths the command line and the EDS file leave open come from the node,
        // before the PDO is touched: a lookup that fails leaves it as it was.
        if (!objects.empty()) {
            std::map<std::uint8_t, std::uint32_t> mapping;
            std::uint8_t subindex = 0;
            for (auto& object : objects) {
                if (!object.bits) {
                    object.bits = BitsFromNode(session.Can(), node, object);
                }
                mapping[++subindex] = PdoMappingEntry{object.index, object.subindex,
                                                      static_cast<std::uint8_t>(*object.bits)}
                                          .Encode();
            }
            RefuseMapping(where, objects, change.pdo.kind);
            change.mapping = std::move(mapping);
        }
        if (cobId_) {
            change.cobId = static_cast<std::uint32_t>(*cobId_);
        }
        const PdoOutcome outcome = ApplyPdoChange(session.Can(), node, change);
        // What the node holds afterwards, not what the tool believes it wrote: a write the
        // node applied after the time-out, or a second master, shows here. Nothing to
        // read when the procedure ended before its first write.
        std::optional<PdoReadBack> readBack;
        if (!outcome.failed || outcome.cobIdBefore) {
            readBack = ReadBackPdo(session.Can(), node, change);
        }
        return Report(common, node, where, change, objects, outcome, readBack);
    }

    static void RefuseMapping(const std::string& where, const std::vector<MappedObject>& objects,
                              PdoKind kind) {
        if (const std::string why = MappingRefusal(objects, kind); !why.empty()) {
            throw ToolError(kExitUsage, where + ": " + why + "; nothing was written");
        }
    }

    // Finds the length by reading the object and counting the bytes: two bytes give 16 bits. The
    // result is therefore a multiple of 8 from 8 to 64; an object to be mapped with fewer bits
    // needs its length spelled out.
    static unsigned BitsFromNode(TavikCanInterface& can, std::uint8_t node,
                                 const MappedObject& object) {
        std::vector<std::uint8_t> value;
        try {
            // Eight bytes is the most a PDO can hold, so a larger buffer would serve no purpose.
            value = ReadObject(can, node, object.index, object.subindex, 8);
        } catch (const TavikCanInteropSdoException& error) {
            // Keeps the exit code that fits the SDO failure, but adds what the user can do about
            // it and that the PDO is untouched. Other exceptions pass through unchanged.
            throw ToolError(ExitCodeForSdoFailure(error),
                            "node " + std::to_string(node) + ": cannot tell the bit length of " +
                                ObjectName(object.index, object.subindex) + " (" +
                                SdoFailureText(error) +
                                "); give it as INDEX:SUB:BITS or give --eds; the PDO was not "
                                "changed");
        }
        // An empty value would produce an entry of zero bits, so it is refused just like one that
        // is too long.
        if (value.empty() || value.size() > 8) {
            throw ToolError(kExitFailure, "node " + std::to_string(node) + ": " +
                                              ObjectName(object.index, object.subindex) +
                                              " holds " + std::to_string(value.size()) +
                                              " bytes, no PDO-sized value; the PDO was not "
                                              "changed");
        }
        return static_cast<unsigned>(value.size() * 8);
    }

    // Whether the PDO is invalid now: as read back where the node told its COB-ID, else
    // as the procedure knows it; nullopt when nothing tells.
    static std::optional<bool> InvalidNow(const PdoOutcome& outcome,
                                          const std::optional<PdoReadBack>& back) {
        if (back && back->cobId) {
            return (*back->cobId & kCobIdInvalid) != 0;
        }
        if (!outcome.failed || !outcome.leftInvalid) {
            return std::nullopt;
        }
        if (*outcome.leftInvalid) {
            return true;
        }
        if (outcome.cobIdBefore) {
            return (*outcome.cobIdBefore & kCobIdInvalid) != 0;
        }
        return std::nullopt;
    }

    // "the PDO was left invalid", or what the read-back says where the procedure cannot
    // tell (no answer) or the node holds something else than it believes.
    static std::string StateAfterFailure(const PdoOutcome& outcome,
                                         const std::optional<PdoReadBack>& back) {
        const std::optional<bool> believed = outcome.leftInvalid;
        if (back && back->cobId) {
            const bool invalid = (*back->cobId & kCobIdInvalid) != 0;
            if (believed == true && invalid) {
                return "the PDO was left invalid";
            }
            if (believed == false && outcome.cobIdBefore && *outcome.cobIdBefore == *back->cobId) {
                return "the PDO was left as it was";
            }
            return invalid
                       ? "read back, the PDO is invalid"
                       : "read back, the PDO is valid on COB-ID " + IdentifierText(*back->cobId);
        }
        if (believed) {
            return *believed ? "the PDO was left invalid" : "the PDO was left as it was";
        }
        return "the PDO's state is unknown: the node may have applied the step" +
               (back ? " (the read-back failed: " + back->failure + ")" : std::string());
    }

    // "valid on COB-ID 0x185, 2 object(s) mapped, 24 bits", as read back.
    static std::string HoldsText(const PdoReadBack& back) {
        std::string text = (*back.cobId & kCobIdInvalid) != 0
                               ? "invalid, COB-ID " + IdentifierText(*back.cobId)
                               : "valid on COB-ID " + IdentifierText(*back.cobId);
        if (back.mappingCount && back.mapping.size() == *back.mappingCount) {
            unsigned bits = 0;
            for (const auto& entry : back.mapping) {
                bits += entry.bits;
            }
            text += ", " + std::to_string(*back.mappingCount) + " object(s) mapped, " +
                    std::to_string(bits) + " bits";
        }
        return text;
    }

    static Json ReadBackJson(const PdoReadBack& back) {
        Json json;
        json["cobId"] = back.cobId ? Json("0x" + Hex(*back.cobId, 8)) : Json(nullptr);
        json["mappingCount"] = back.mappingCount ? Json(*back.mappingCount) : Json(nullptr);
        Json mapping = Json::array();
        for (const auto& entry : back.mapping) {
            Json object;
            object["index"] = "0x" + Hex(entry.index, 4);
            object["subindex"] = "0x" + Hex(entry.subindex, 2);
            object["bits"] = entry.bits;
            mapping.push_back(std::move(object));
        }
        json["mapping"] = std::move(mapping);
        json["complete"] = back.failure.empty();
        if (!back.failure.empty()) {
            json["error"] = back.failure;
        }
        return json;
    }

    static int Report(const CommonOptions& common, std::uint8_t node, const std::string& where,
                      const PdoChange& change, const std::vector<MappedObject>& objects,
                      const PdoOutcome& outcome, const std::optional<PdoReadBack>& back) {
        auto label = [&](const PdoStep& step) {
            std::string text = step.what;
            if (step.letter == 'c' && step.subindex >= 1 && step.subindex <= objects.size()) {
                const auto& object = objects[step.subindex - 1];
                text += ": " + ObjectName(object.index, object.subindex);
                if (!object.name.empty()) {
                    text += " (" + Printable(object.name) + ")";
                }
            }
            return text;
        };
        const std::vector<PdoDifference> differences =
            back ? ReadBackDifferences(outcome, *back) : std::vector<PdoDifference>{};
        const std::optional<bool> invalid = InvalidNow(outcome, back);
        std::string error;
        int exitCode = kExitOk;
        if (outcome.failed) {
            const PdoStep& step = *outcome.failed;
            error = where + ": step " + std::string(1, step.letter) + " (" + label(step) +
                    ") failed, " + ObjectName(step.index, step.subindex) +
                    (step.bytes.empty() ? "" : " = " + StepValueText(step)) + ": " +
                    outcome.failure + "; " + StateAfterFailure(outcome, back);
            exitCode = ExitCodeFor(outcome.failureKind);
        } else if (!differences.empty()) {
            error = where + ": the node holds other values than were written (" +
                    std::to_string(differences.size()) +
                    " read back differently): a write it applied after the time-out, or "
                    "another master";
            exitCode = kExitFailure;
        } else if (back && !back->failure.empty()) {
            error = where + ": written, but reading it back failed at " + back->failure +
                    "; what the node holds is not known";
            exitCode = ExitCodeFor(back->failureKind);
        }
        if (common.json) {
            Json document;
            document["node"] = static_cast<int>(node);
            document["pdo"] = change.pdo.Name();
            Json steps = Json::array();
            for (const auto& step : outcome.done) {
                steps.push_back(StepJson(step));
            }
            document["steps"] = std::move(steps);
            if (outcome.failed) {
                Json failed = StepJson(*outcome.failed);
                failed["failure"] = outcome.failure;
                document["failedStep"] = std::move(failed);
                document["leftInvalid"] = invalid ? Json(*invalid) : Json(nullptr);
            }
            document["valid"] = invalid ? Json(!*invalid) : Json(nullptr);
            document["readBack"] = back ? ReadBackJson(*back) : Json(nullptr);
            Json differing = Json::array();
            for (const auto& difference : differences) {
                Json json;
                json["index"] = "0x" + Hex(difference.written.index, 4);
                json["subindex"] = "0x" + Hex(difference.written.subindex, 2);
                json["what"] = difference.written.what;
                json["written"] = StepValueText(difference.written);
                json["read"] = "0x" + Hex(difference.read,
                                          static_cast<int>(difference.written.bytes.size() * 2));
                differing.push_back(std::move(json));
            }
            document["differences"] = std::move(differing);
            if (!error.empty()) {
                document["error"] = error;
                document["exitCode"] = exitCode;
            }
            PrintJson(document);
        } else {
            std::vector<std::vector<std::string>> rows;
            for (const auto& step : outcome.done) {
                rows.push_back({"  " + std::string(1, step.letter),
                                ObjectName(step.index, step.subindex), "= " + StepValueText(step),
                                label(step)});
            }
            std::cout << where << ":\n";
            if (!rows.empty()) {
                PrintTable(rows);
            }
            if (!differences.empty()) {
                std::cout << "read back, differs:\n";
                std::vector<std::vector<std::string>> differing;
                for (const auto& difference : differences) {
                    const PdoStep& step = difference.written;
                    differing.push_back(
                        {"  " + ObjectName(step.index, step.subindex),
                         "wrote " + StepValueText(step) + ", reads 0x" +
                             Hex(difference.read, static_cast<int>(step.bytes.size() * 2)),
                         label(step)});
                }
                PrintTable(differing);
            }
            if (back && back->cobId) {
                std::cout << where << ": " << HoldsText(*back) << "\n";
            }
        }
        if (!error.empty()) {
            cli::PrintError("tavikcan", error);
        }
        return exitCode;
    }

    CLI::App* show_ = nullptr;
    CLI::App* map_ = nullptr;
    std::string nodeText_;
    std::string pdoText_;
    std::vector<std::string> objects_;
    std::optional<std::string> edsPath_;
    std::optional<std::int32_t> transmissionType_;
    std::optional<std::int32_t> eventTimer_;
    std::optional<std::string> inhibitText_;
    std::optional<std::int32_t> syncStart_;
    std::optional<std::int32_t> cobId_;
    std::int32_t retries_ = 0;
};

}  // namespace

// The class is local to this file, so this function is how the rest of the tool obtains the
// command.
std::unique_ptr<Command> MakePdoCommand() {
    return std::make_unique<PdoCommand>();
}

}  // namespace tavikcan::tool
