// What `dcf save` and `dcf diff` make of an EDS and of what a node answered, without a
// node: which entries are read, the DCF built from the reads (values, $NODEID, the
// entries without a value and why, [FileInfo], [DeviceComissioning]), and what a
// comparison counts as a difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/eds_writer.h"
#include "tavikcan/master/dcf_compare.h"
#include "tavikcan/master/dcf_save.h"

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
// GTEST_SKIP() returns from the function it stands in, so this has to be a macro used directly in
// the test body, ahead of the first call to the EDS reader. In a helper function it would leave
// only the helper.
#define SKIP_WITHOUT_INIH() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
// Expands to a statement that does nothing, so the semicolon after each use stays valid in a build
// that has the reader.
#define SKIP_WITHOUT_INIH() (void)0
#endif

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A DCF of node 9 as the EDS of `dcf save`: its ParameterValues and commissioning are
// replaced by what node 5 holds.
constexpr const char* kEds = R"([FileInfo]
FileName=axis.dcf
CreationDate=01-15-2024
CreatedBy=Maker

[DeviceInfo]
ProductName=Axis

[DeviceComissioning]
NodeID=9
NodeName=Axis left
Baudrate=125
NetNumber=1

[1000]
ParameterName=Device type
DataType=0x0007
AccessType=ro
DefaultValue=0x191

[1008]
ParameterName=Name
DataType=0x0009
AccessType=const
DefaultValue=Axis

[1014]
ParameterName=COB-ID EMCY
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x80

[1017]
ParameterName=Producer heartbeat time
DataType=0x0006
AccessType=rw
DefaultValue=0
ParameterValue=100

[2000]
ParameterName=Command
DataType=0x0005
AccessType=wo
ParameterValue=1

[2001]
ParameterName=Table
ObjectType=0x2
AccessType=rw
DefaultValue=0102

[2002]
ParameterName=Refused
DataType=0x0007
AccessType=rw

[2003]
ParameterName=Label
DataType=0x0009
AccessType=rw

[2004]
ParameterName=Short
DataType=0x0006
AccessType=rw

[2005]
ParameterName=Later
DataType=0x0005
AccessType=rw

[2006]
ParameterName=Structured
DataType=0x0042
AccessType=rw
)";

// A successful read. The bytes are in the order CANopen sends them, lowest byte first for numbers,
// so 0x191 as UNSIGNED32 is 91 01 00 00.
EntryRead Value(Bytes bytes) {
    EntryRead read;
    read.outcome = EntryRead::Outcome::kRead;
    read.bytes = std::move(bytes);
    return read;
}

// An answer with an SDO abort. Its kind is kRefused because the node did answer; silence is a
// different outcome, built by hand where it is needed.
EntryRead Aborted(std::uint32_t code, std::string text) {
    EntryRead read;
    read.outcome = EntryRead::Outcome::kAborted;
    read.abortCode = code;
    read.failure = std::move(text);
    read.failureKind = Failure::kRefused;
    return read;
}

// Looks only at the index, which is enough because the objects in these tests' files have no
// sub-objects. An index without a note gives "(none)" instead of a failure, so the absence of a
// note can be compared as text as well.
std::string Reason(const std::vector<DcfEntryNote>& notes, std::uint16_t index) {
    for (const DcfEntryNote& note : notes) {
        if (note.index == index) {
            return note.reason;
        }
    }
    return "(none)";
}

// Null stands both for an entry the file lacks and for one without a ParameterValue. The text is
// the one written in the file, not a computed number, so $NODEID forms stay visible. The pointer
// leads into the file, which must outlive it.
const std::string* ParameterValue(const eds::EdsFile& file, std::uint16_t index) {
    const eds::SubObject* entry = file.Find(index, 0);
    return entry != nullptr && entry->parameter_value ? &entry->parameter_value->text : nullptr;
}

TEST(DcfSave, PlanReadsWhatCanBeReadAndSaysWhyNot) {
    SKIP_WITHOUT_INIH();
    const eds::EdsFile eds = eds::ParseEdsText(kEds, "'axis.dcf'");
    // Only 0x2001 depends on this option: its ObjectType 0x2 makes it a domain, and it has no
    // DataType. Everything else must come out the same in both rounds.
    for (const bool domains : {false, true}) {
        SCOPED_TRACE(domains ? "--domains" : "no domains");
        const DcfSavePlan plan = PlanDcfSave(eds, {domains, 100});
        std::vector<std::uint16_t> read;
        // The 100 passed to PlanDcfSave limits the two VISIBLE_STRING objects, 0x1008 and 0x2003,
        // and the domain 0x2001. Numbers get a fixed 64 instead, whatever limit was asked for.
        for (const EntryToRead& entry : plan.reads) {
            read.push_back(entry.index);
            // Strings and domains up to the limit; numbers with room to spare.
            EXPECT_EQ(
                entry.limit,
                entry.index == 0x1008 || entry.index == 0x2001 || entry.index == 0x2003 ? 100 : 64)
                << entry.index;
        }
        // 0x2000 is absent because it is write-only, and 0x2006 because its data type is not a
        // basic one. An access type of const or ro does not keep an entry out.
        std::vector<std::uint16_t> expected{0x1000, 0x1008, 0x1014, 0x1017,
                                            0x2002, 0x2003, 0x2004, 0x2005};
        // Position 4 lies between 0x1017 and 0x2002. The comparison below covers order too, so the
        // domain has to stand at its place by index and not at the end.
        if (domains) {
            expected.insert(expected.begin() + 4, 0x2001);
        }
        EXPECT_EQ(read, expected);
        EXPECT_EQ(Reason(plan.skipped, 0x2000), "write-only");
        // An entry is either read or skipped with a reason, so the note for the domain must vanish
        // once domains are read.
        EXPECT_EQ(Reason(plan.skipped, 0x2001),
                  domains ? "(none)" : "a domain (--domains reads them)");
        EXPECT_TRUE(
            Contains(Reason(plan.skipped, 0x2006), "DataType 0x0042 is no basic data type"));
    }
}

TEST(DcfSave, TheDcfHoldsWhatWasReadAndNothingElse) {
    SKIP_WITHOUT_INIH();
    const eds::EdsFile eds = eds::ParseEdsText(kEds, "'axis.dcf'");
    const DcfSavePlan plan = PlanDcfSave(eds, {});
    // The answers below are matched to the plan by position alone. With a different number of
    // reads they would belong to other entries, so the test stops here.
    ASSERT_EQ(plan.reads.size(), 8u);
    // In plan order these answer 0x1000, 0x1008, 0x1014, 0x1017, 0x2002, 0x2003, 0x2004 and
    // 0x2005. The first four can be saved, and each of the last four fails for a reason of its
    // own.
    std::vector<EntryRead> reads = {
        Value({0x91, 0x01, 0x00, 0x00}),
        Value({'A', 'x', 'i', 's'}),
        Value({0x85, 0x00, 0x00, 0x00}),  // $NODEID+0x80 for node 5
        Value({0xFA, 0x00}),
        Aborted(0x06020000, "abort 0x06020000 (object does not exist in the object dictionary)"),
        Value({'a', ' ', ';', 'b'}),  // a comment to an INI reader
        Value({1, 2, 3, 4}),          // UNSIGNED16 answered with 4 bytes
        EntryRead{},                  // not tried
    };
    // Node 5 at 250 kbit/s differs from the EDS's node 9 at 125, so a value left over from the EDS
    // would show in the checks.
    DcfOrigin origin;
    origin.node = 5;
    origin.baudRateKbit = 250;
    origin.fileName = "node5.dcf";
    origin.time = {2025, 5, 14, 14, 7};
    const DcfSaveResult saved = BuildDcf(eds, plan, reads, origin);
    const eds::EdsFile& dcf = saved.dcf;

    EXPECT_EQ(saved.saved, 4u);
    // Numbers are written in hex at the full width of their type: four bytes give eight digits,
    // and the two bytes FA 00 of 0x1017 give 0x00FA.
    EXPECT_EQ(*ParameterValue(dcf, 0x1000), "0x00000191");
    EXPECT_EQ(*ParameterValue(dcf, 0x1008), "Axis");
    // The bytes 85 00 00 00 are 0x85, and the EDS's $NODEID+0x80 is also 0x85 for node 5. As both
    // agree, the expression is kept instead of the plain number.
    EXPECT_EQ(*ParameterValue(dcf, 0x1014), "$NODEID+0x80") << "the EDS's form, node 5's value";
    EXPECT_EQ(*ParameterValue(dcf, 0x1017), "0x00FA") << "the node's, not the EDS's 100";
    // 0x2000 matters most here: the EDS gives it ParameterValue=1, but it was never read. Keeping
    // the 1 would pass off a value of the old file as one of node 5.
    for (const std::uint16_t index : {0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006}) {
        EXPECT_EQ(ParameterValue(dcf, index), nullptr) << std::hex << index;
    }
    // Only entries that were planned as reads can fail. The skipped ones, 0x2000, 0x2001 and
    // 0x2006, stay in plan.skipped and are not counted here.
    ASSERT_EQ(saved.failed.size(), 4u);
    EXPECT_EQ(Reason(saved.failed, 0x2002),
              "abort 0x06020000 (object does not exist in the object dictionary)");
    EXPECT_EQ(Reason(saved.failed, 0x2003),
              "its value (61 20 3B 62) cannot be written: the text holds a ';' after a blank, "
              "where a comment begins; a DCF value cannot hold that as it is");
    // The size is checked against the data type before writing. Four bytes for a two-byte type are
    // refused rather than cut to 0x0201.
    EXPECT_EQ(Reason(saved.failed, 0x2004),
              "its value (01 02 03 04) cannot be written: 4 bytes, but UNSIGNED16 has 2");
    // A default-constructed EntryRead means that no request was made. It still gets a note, so the
    // entry does not drop out of the result silently.
    EXPECT_EQ(Reason(saved.failed, 0x2005), "not tried: the node had stopped answering");
    // Failures keep the order of the reads, so the second one is 0x2003, under its ParameterName.
    EXPECT_EQ(saved.failed[1].name, "Label");

    ASSERT_TRUE(dcf.commissioning);
    EXPECT_EQ(dcf.commissioning->node_id, 5);
    EXPECT_EQ(dcf.commissioning->baud_rate, 250u);
    EXPECT_EQ(dcf.commissioning->node_name, "Axis left");
    // Node id, bit rate and node name have fields of their own. A key without one, such as
    // NetNumber, is carried over from the EDS by name and must not be lost.
    ASSERT_EQ(dcf.commissioning->other_keys.size(), 1u);
    EXPECT_EQ(dcf.commissioning->other_keys[0].name, "NetNumber");
    const eds::SectionText* info = dcf.FindSection("FileInfo");
    ASSERT_NE(info, nullptr);
    // A missing key gives "(none)", so a failed check prints what is wrong instead of
    // dereferencing null.
    auto key = [&](const char* name) {
        const eds::KeyText* found = info->Find(name);
        return found != nullptr ? found->value : "(none)";
    };
    EXPECT_EQ(key("FileName"), "node5.dcf");
    // The EDS already has a [FileInfo], so its creation keys stay and the time of the save goes
    // into the modification keys. Hour 14 becomes 02 PM, and the date is written month first.
    EXPECT_EQ(key("CreationDate"), "01-15-2024");
    EXPECT_EQ(key("CreatedBy"), "Maker");
    EXPECT_EQ(key("ModificationDate"), "05-14-2025");
    EXPECT_EQ(key("ModificationTime"), "02:07PM");
    EXPECT_EQ(key("ModifiedBy"), "tavikcan");

    // Written and read back, node 5's values come back.
    const eds::EdsFile back = eds::ParseEdsText(eds::WriteEdsText(dcf), "'node5.dcf'");
    EXPECT_EQ(back.commissioning->node_id, 5);
    EXPECT_EQ(*ParameterValue(back, 0x1014), "$NODEID+0x80");
    // The entry must still be without a value after the round trip; a ParameterValue key written
    // for it would show up here.
    EXPECT_EQ(ParameterValue(back, 0x2000), nullptr);

    // Another node's value is no $NODEID value of node 5; an EDS without [FileInfo] and a
    // DCF without a name or a bit rate.
    reads[2] = Value({0x86, 0x00, 0x00, 0x00});
    // The changed read 0x86 is not 5 + 0x80, so 0x1014 now has to come out as a plain number.
    // Clearing the copy's other sections removes [FileInfo] and leaves the EDS itself as it was.
    eds::EdsFile bare = eds;
    bare.other_sections.clear();
    origin.baudRateKbit.reset();
    origin.fileName.clear();
    const DcfSaveResult other = BuildDcf(bare, plan, reads, origin);
    EXPECT_EQ(*ParameterValue(other.dcf, 0x1014), "0x00000086");
    EXPECT_FALSE(other.dcf.commissioning->baud_rate) << "the EDS's 125 was for another bus";
    // With no [FileInfo] to update, BuildDcf creates one and puts it before the other sections.
    ASSERT_FALSE(other.dcf.other_sections.empty());
    const eds::SectionText& created = other.dcf.other_sections.front();
    EXPECT_EQ(created.name, "FileInfo");
    // An empty file name leaves the key out altogether, rather than writing it without a value.
    EXPECT_EQ(created.Find("FileName"), nullptr);
    ASSERT_NE(created.Find("CreationTime"), nullptr);
    EXPECT_EQ(created.Find("CreationTime")->value, "02:07PM");
    EXPECT_EQ(created.Find("CreatedBy")->value, "tavikcan");
    // A newly created section takes the time as its creation time, so modification keys would be
    // wrong here.
    EXPECT_EQ(created.Find("ModificationDate"), nullptr);
}

TEST(DcfSave, FileInfoTimesAsCia306WritesThem) {
    // The fields are year, month, day, hour and minute. The cases sit at the edges of the 12-hour
    // clock: hour 0 is 12 AM, hour 12 stays 12 but is PM, and 23 becomes 11 PM.
    const std::pair<DcfFileTime, const char*> cases[] = {
        {{2025, 1, 2, 0, 5}, "12:05AM 01-02-2025"},
        {{2025, 12, 31, 9, 7}, "09:07AM 12-31-2025"},
        {{2025, 6, 30, 12, 30}, "12:30PM 06-30-2025"},
        {{2025, 6, 30, 23, 59}, "11:59PM 06-30-2025"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(DcfTimeText(time) + " " + DcfDateText(time), text);
    }
}

TEST(DcfCompare, PlanTakesTheFilesValuesForThisNode) {
    SKIP_WITHOUT_INIH();
    const eds::EdsFile file = eds::ParseEdsText(
        "[1014]\nParameterName=EMCY\nDataType=0x0007\nAccessType=rw\nDefaultValue=0x80\n"
        "ParameterValue=$NODEID+0x80\n"
        "[1017]\nParameterName=Heartbeat\nDataType=0x0006\nAccessType=rw\nParameterValue=70000\n"
        "[2000]\nParameterName=Command\nDataType=0x0005\nAccessType=wo\nParameterValue=1\n"
        "[2001]\nParameterName=Own name\nDataType=0x0005\nAccessType=rw\nParameterValue=0x10\n"
        "[2002]\nDataType=0x0009\nAccessType=rw\nDefaultValue=text\n",
        "'node.dcf'");
    const DcfComparePlan plan = PlanDcfCompare(file, nullptr, 7, false);
    // Of the five objects, 0x1014 and 0x2001 can be compared. 0x1017 is bad, 0x2000 is skipped,
    // and 0x2002 appears nowhere, because it has only a DefaultValue and parameter values were
    // asked for.
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].index, 0x1014);
    // $NODEID is resolved with the node passed in: 7 + 0x80 = 0x87, lowest byte first.
    EXPECT_EQ(plan.entries[0].bytes, (Bytes{0x87, 0, 0, 0}));
    EXPECT_EQ(plan.entries[1].index, 0x2001);
    EXPECT_EQ(plan.entries[1].name, "Own name");
    ASSERT_EQ(plan.bad.size(), 1u);
    EXPECT_EQ(plan.bad[0].reason, "value '70000' (line 11) is no UNSIGNED16");
    ASSERT_EQ(plan.skipped.size(), 1u);
    EXPECT_EQ(plan.skipped[0].reason, "write-only");

    // DefaultValues instead; an EDS that describes 0x2001 otherwise (its type, its name).
    const eds::EdsFile described = eds::ParseEdsText(
        "[2001]\nParameterName=Gain\nDataType=0x0006\nAccessType=rw\n", "'device.eds'");
    const DcfComparePlan defaults = PlanDcfCompare(file, &described, 7, true);
    // With the last argument true only DefaultValues count: 0x80 for 0x1014 and the text of
    // 0x2002. The unusable 70000 of 0x1017 is a ParameterValue and plays no part.
    ASSERT_EQ(defaults.entries.size(), 2u);
    EXPECT_EQ(defaults.entries[0].bytes, (Bytes{0x80, 0, 0, 0}));
    EXPECT_EQ(defaults.entries[1].index, 0x2002);
    EXPECT_EQ(defaults.entries[1].bytes, (Bytes{'t', 'e', 'x', 't'}));
    const DcfComparePlan named = PlanDcfCompare(file, &described, 7, false);
    EXPECT_EQ(named.entries[1].name, "Gain");
    EXPECT_EQ(named.entries[1].dataType, 0x0006);
    // The value comes from the DCF, but type and name come from the EDS when it describes the
    // entry. 0x10 is therefore encoded as UNSIGNED16 in two bytes, although the DCF calls it
    // UNSIGNED8.
    EXPECT_EQ(named.entries[1].bytes, (Bytes{0x10, 0}));

    // Each read takes at least the minimum, and room for more than the file's value.
    DcfComparePlan large;
    large.entries.push_back({0x2003, 0, "", 0x000F, Bytes(5000, 1)});
    large.entries.push_back({0x2004, 0, "", 0x0007, Bytes(4, 0)});
    // The limit is the larger of the minimum and the file's size plus one: 5000 + 1 = 5001, while
    // 4 + 1 = 5 is raised to 4096. The extra byte lets a longer value on the node be seen as
    // longer.
    const auto reads = DcfCompareReads(large, 4096);
    EXPECT_EQ(reads[0].limit, 5001);
    EXPECT_EQ(reads[1].limit, 4096);
}

TEST(DcfCompare, DifferencesByDataType) {
    // Copies the bytes in the host's order, which matches the order of the literal bytes below on
    // a little-endian host.
    auto real32 = [](float value) {
        Bytes bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    // A failure without an abort code. It must be told apart from an abort, which says something
    // about the entry, and from EntryRead{}, which was never asked.
    EntryRead timeout;
    timeout.outcome = EntryRead::Outcome::kFailed;
    timeout.failure = "no answer";
    timeout.failureKind = Failure::kNoAnswer;
    using Kind = DcfDifference::Kind;
    struct Case {
        const char* what;
        std::uint16_t type;
        Bytes file;
        EntryRead read;
        std::optional<Kind> kind;  // nullopt: the same
    };
    // Reals are compared as numbers, so 0 equals -0 although the sign bit differs, and two NaNs
    // count as the same whatever their payload. Strings and integers need equal bytes and equal
    // length. Of the aborts, 0x06020000 and 0x06090011 mean that the node lacks the entry; another
    // code means it could not be read.
    const Case cases[] = {
        {"the same number", 0x0007, {1, 0, 0, 0}, Value({1, 0, 0, 0}), std::nullopt},
        {"another number", 0x0007, {1, 0, 0, 0}, Value({2, 0, 0, 0}), Kind::kDiffers},
        {"a number of another size", 0x0007, {1, 0, 0, 0}, Value({1, 0}), Kind::kDiffers},
        {"0 and -0", 0x0008, real32(0.0f), Value(real32(-0.0f)), std::nullopt},
        {"NaN and NaN", 0x0008, real32(std::nanf("")), Value({0x01, 0x00, 0xC0, 0x7F}),
         std::nullopt},
        {"two reals", 0x0008, real32(1.5f), Value(real32(1.25f)), Kind::kDiffers},
        {"a string and its NUL-padded form", 0x0009, {'a'}, Value({'a', 0}), Kind::kDiffers},
        {"the same string", 0x0009, {'a'}, Value({'a'}), std::nullopt},
        {"no such object",
         0x0005,
         {1},
         Aborted(0x06020000, "abort 0x06020000 (object does not exist in the object dictionary)"),
         Kind::kLacking},
        {"no such sub-index", 0x0005, {1}, Aborted(0x06090011, "abort 0x06090011"), Kind::kLacking},
        {"refused", 0x0005, {1}, Aborted(0x06010001, "abort 0x06010001"), Kind::kUnreadable},
        {"no answer", 0x0005, {1}, timeout, Kind::kUnreadable},
        {"not tried", 0x0005, {1}, EntryRead{}, Kind::kNotTried},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DcfExpected entry{0x2000, 0, "Entry", c.type, c.file};
        const auto difference = CompareEntry(entry, c.read);
        // Has to stop the case here: below, c.kind is dereferenced whenever a difference was
        // found.
        ASSERT_EQ(difference.has_value(), c.kind.has_value());
        if (difference) {
            EXPECT_EQ(difference->kind, *c.kind);
            // The difference points to the entry it was given and holds no copy, so the entry must
            // live as long as the difference is used.
            EXPECT_EQ(difference->entry, &entry);
            if (difference->kind == Kind::kDiffers) {
                // Only a value that was read and differs has node bytes to show; the other kinds
                // explain themselves by a reason.
                EXPECT_EQ(difference->node, c.read.bytes);
            } else {
                EXPECT_FALSE(difference->reason.empty());
            }
        }
    }
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
