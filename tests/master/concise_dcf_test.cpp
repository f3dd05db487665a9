// The concise DCF without a node: what a DCF compiles to (the plan's order, PDOs through
// their procedure, $NODEID, what is left out and why, the DCFs refused), the bytes of the
// format, the malformed files refused with their reason, and files read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/master/concise_dcf.h"
#include "tool/test_folder.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

// Entries shown by what they hold when a comparison fails.
void PrintTo(const ConciseDcfEntry& entry, std::ostream* out) {
    *out << std::hex << entry.index << ":" << static_cast<int>(entry.subindex) << " =";
    // The stream is in hex by now, and each byte goes out as an int because a uint8_t would be
    // printed as a character: data {0xF4, 0x01} shows as "= f4 1".
    for (const std::uint8_t byte : entry.data) {
        *out << " " << static_cast<int>(byte);
    }
    *out << std::dec;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master

namespace Tavik::Metrology::Can::TavikCan::Master::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on.
#define SKIP_WITHOUT_INIH() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
// Expands to an empty statement, so the call with its semicolon compiles in both builds and the
// test simply goes on.
#define SKIP_WITHOUT_INIH() (void)0
#endif

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Plain entries around two PDOs: TPDO1 moved to another COB-ID with a new mapping and
// event timer, RPDO1 remapped without a COB-ID in the values (its DefaultValue stands for
// the node's); and what is left out: read-only, const, the store command, a PDO's highest
// sub-index.
constexpr const char* kDcf = R"([DeviceComissioning]
NodeID=5

[1000]
ParameterName=Device type
DataType=0x0007
AccessType=ro
ParameterValue=0x191

[1008]
ParameterName=Name
DataType=0x0009
AccessType=const
ParameterValue=Axis

[1010]
ObjectType=0x9
SubNumber=2

[1010sub1]
ParameterName=Save all
DataType=0x0007
AccessType=rw
ParameterValue=0x65766173

[1014]
ParameterName=COB-ID EMCY
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x80
ParameterValue=$NODEID+0x80

[1017]
ParameterName=Producer heartbeat time
DataType=0x0006
AccessType=rw
ParameterValue=500

[1400]
ObjectType=0x9
SubNumber=2

[1400sub1]
ParameterName=COB-ID used by RPDO
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x200

[1600]
ObjectType=0x9
SubNumber=2

[1600sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
ParameterValue=1

[1600sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
ParameterValue=0x62000108

[1800]
ObjectType=0x9
SubNumber=6

[1800sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=ro
ParameterValue=5

[1800sub1]
ParameterName=COB-ID used by TPDO
DataType=0x0007
AccessType=rw
DefaultValue=$NODEID+0x180
ParameterValue=$NODEID+0x190

[1800sub5]
ParameterName=Event timer
DataType=0x0006
AccessType=rw
ParameterValue=100

[1A00]
ObjectType=0x9
SubNumber=3

[1A00sub0]
ParameterName=Number of mapped objects
DataType=0x0005
AccessType=rw
ParameterValue=2

[1A00sub1]
ParameterName=Mapping entry 1
DataType=0x0007
AccessType=rw
ParameterValue=0x60000108

[1A00sub2]
ParameterName=Mapping entry 2
DataType=0x0007
AccessType=rw
ParameterValue=0x64010110

[2000]
ParameterName=Data buffer
DataType=0x000F
AccessType=rw
ParameterValue=01 02 03
)";

// The four bytes of a 32-bit value, lowest first, as the entries hold them: U32(0x80000207) gives
// 07 02 00 80. Each cast keeps only the low 8 bits of the shifted value.
Bytes U32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Compiles the DCF above once by its ParameterValue and once by its DefaultValue, and compares
// whole lists, so a wrong order fails as much as a wrong value.
TEST(ConciseDcfCompile, PlanOrderPdoProcedureAndNodeIdResolved) {
    SKIP_WITHOUT_INIH();
    const eds::EdsFile dcf = eds::ParseEdsText(kDcf, "'axis.dcf'");
    std::vector<DcfSkip> leftOut;
    // Node 7 is asked for although the file says NodeID=5, which shows that $NODEID takes the
    // argument: $NODEID+0x80 becomes 0x87, and not 0x85.
    const std::vector<ConciseDcfEntry> entries = CompileConciseDcf(dcf, 7, false, &leftOut);
    // A PDO is switched off by bit 31 of its COB-ID, so 0x187 is first written as 0x80000187. The
    // mapping count then goes to 0 before the mapping entries change and to its final number after
    // them, and the valid COB-ID comes last. That is why 0x1800:01 and 0x1A00:00 each appear
    // twice, and why the list does not simply follow the index.
    const std::vector<ConciseDcfEntry> expected = {
        {0x1014, 0, U32(0x87)},
        {0x1017, 0, {0xF4, 0x01}},
        // RPDO1: invalidated at its default COB-ID, remapped, left with it as it was.
        {0x1400, 1, U32(0x80000207)},
        {0x1600, 0, {0}},
        {0x1600, 1, U32(0x62000108)},
        {0x1600, 0, {1}},
        {0x1400, 1, U32(0x207)},
        // TPDO1: invalidated at its default COB-ID, the mapping, the event timer, then the
        // file's COB-ID.
        {0x1800, 1, U32(0x80000187)},
        {0x1A00, 0, {0}},
        {0x1A00, 1, U32(0x60000108)},
        {0x1A00, 2, U32(0x64010110)},
        {0x1A00, 0, {2}},
        {0x1800, 5, {100, 0}},
        {0x1800, 1, U32(0x197)},
        {0x2000, 0, {1, 2, 3}},
    };
    EXPECT_EQ(entries, expected);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> left;
    for (const DcfSkip& skip : leftOut) {
        EXPECT_FALSE(skip.reason.empty());
        EXPECT_FALSE(skip.bad);
        left.emplace_back(skip.index, skip.subindex);
    }
    // 0x1010:01 is rw and has a value, so its access type alone would not keep it out. 0x1400:01
    // is not listed although it has no ParameterValue: its default is used for the procedure of
    // RPDO1.
    EXPECT_EQ(left, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                        {0x1000, 0}, {0x1008, 0}, {0x1010, 1}, {0x1800, 0}}));

    // With DefaultValue the PDOs keep their COB-IDs, and the entries without a default
    // are not part of it.
    const std::vector<ConciseDcfEntry> defaults = CompileConciseDcf(dcf, 7, true);
    // No mapping entry or event timer in the file has a DefaultValue, so each PDO shrinks to its
    // COB-ID written invalid and then valid again. TPDO1 ends at 0x187 (7 + 0x180) here, where the
    // ParameterValue gave 0x197.
    const std::vector<ConciseDcfEntry> expectedDefaults = {
        {0x1014, 0, U32(0x87)},       {0x1400, 1, U32(0x80000207)}, {0x1400, 1, U32(0x207)},
        {0x1800, 1, U32(0x80000187)}, {0x1800, 1, U32(0x187)},
    };
    EXPECT_EQ(defaults, expectedDefaults);
}

// Each text must make the compile throw, with the kind that fits and a message naming both the
// object or value at fault and the file.
TEST(ConciseDcfCompile, RefusesWhatWouldConfigureOtherwiseThanTheDcf) {
    SKIP_WITHOUT_INIH();
    struct Case {
        const char* what;
        const char* text;
        Failure kind;
        const char* says;
    };
    // The last two cases set only the mapping count of 0x1A01, yet fail over 0x1801:01: changing a
    // mapping needs the PDO's COB-ID to switch it off and on. With no COB-ID in the file the kind
    // is kBadFile; with one that can't be read as a number it is kBadValue.
    const Case cases[] = {
        {"a value of no number", "[1017]\nDataType=0x0006\nAccessType=rw\nParameterValue=fast\n",
         Failure::kBadValue, "0x1017:00"},
        {"a PDO without any COB-ID",
         "[1A01]\nObjectType=0x9\n[1A01sub0]\nDataType=0x0005\nAccessType=rw\nParameterValue=0\n",
         Failure::kBadFile, "0x1801:01"},
        {"a COB-ID of no number",
         "[1801]\nObjectType=0x9\n[1801sub1]\nDataType=0x0007\nAccessType=rw\nDefaultValue=soon\n"
         "[1A01]\nObjectType=0x9\n[1A01sub0]\nDataType=0x0005\nAccessType=rw\nParameterValue=0\n",
         Failure::kBadValue, "soon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const eds::EdsFile dcf = eds::ParseEdsText(c.text, "'bad.dcf'");
        try {
            // The result is dropped, since only the throw counts. The next line is reached just
            // when nothing was thrown, and then fails the test.
            CompileConciseDcf(dcf, 5, false);
            ADD_FAILURE() << "compiled";
        } catch (const MasterError& error) {
            EXPECT_EQ(error.Kind(), c.kind) << error.what();
            EXPECT_TRUE(Contains(error.what(), c.says)) << error.what();
            EXPECT_TRUE(Contains(error.what(), "'bad.dcf'")) << error.what();
        }
    }
}

TEST(ConciseDcfFormat, EncodesLittleEndianAndDecodesToTheSameEntries) {
    // The layout, byte by byte: count, then index, subindex, size, data.
    const std::vector<ConciseDcfEntry> two = {{0x1017, 0x00, {0xF4, 0x01}},
                                              {0x1A00, 0x02, U32(0x64010110)}};
    // An entry's head takes 7 bytes (index 2, subindex 1, size 4), so the whole is 4 + (7 + 2) +
    // (7 + 4) = 24 bytes.
    const Bytes bytes = {0x02, 0x00, 0x00, 0x00,                                      // 2
                         0x17, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0xF4, 0x01,        // 1017:00
                         0x00, 0x1A, 0x02, 0x04, 0x00, 0x00, 0x00, 0x10, 0x01, 0x01,  // 1A00:02
                         0x64};
    EXPECT_EQ(EncodeConciseDcf(two), bytes);
    EXPECT_EQ(DecodeConciseDcf(bytes), two);

    // 70000 is 0x11170, more than 16 bits hold, so the size field needs its third byte: 70 11 01
    // 00. The pattern changes from byte to byte, so data read from a shifted place would not
    // compare equal.
    Bytes large(70000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7);
    }
    // The small entry after the large one is found only if decoding moves on by the full 70000
    // bytes. Index and subindex are also tried at both ends of their ranges.
    const std::vector<std::vector<ConciseDcfEntry>> lists = {
        {},
        {{0xFFFF, 0xFF, {}}},  // empty data: the node decides what it makes of it
        {{0x1F50, 0x01, large}, {0x0000, 0x00, {0xAA}}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.size());
        const Bytes encoded = EncodeConciseDcf(list);
        EXPECT_EQ(DecodeConciseDcf(encoded), list);
    }
    // An empty list is still a file of four bytes, the count 0; a file of no bytes is refused in
    // the next test.
    EXPECT_EQ(EncodeConciseDcf({}), (Bytes{0, 0, 0, 0}));
}

TEST(ConciseDcfFormat, MalformedFilesAreRefusedWithWhy) {
    // The offsets the cases change: the count at bytes 0 to 3, index at 4 and 5, subindex at 6,
    // size at 7 to 10, data at 11 and 12.
    const Bytes one = EncodeConciseDcf({{0x1017, 0, {0xF4, 0x01}}});  // 13 bytes
    // This and the two helpers below take the bytes by value, so each case gets its own altered
    // copy and "one" stays whole for the next.
    auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto plus = [](Bytes bytes, std::initializer_list<std::uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says;
    };
    // A count of 2 alone is refused at once, as the 9 bytes after it can't hold two heads of 7.
    // With 6 more bytes there are 15, enough for two heads, so decoding gets as far as entry 2 and
    // finds it short. Setting the lowest and highest byte of a field to 0xFF gives 0xFF0000FF, the
    // 4278190335 in the messages, a number that would overflow careless 32-bit sums.
    const Case cases[] = {
        {"empty", {}, "0 bytes, shorter than the number of entries"},
        {"a count cut short", {1, 0, 0}, "3 bytes, shorter than the number of entries"},
        {"a count of more entries than bytes", with(one, 0, 2), "counts 2 entries"},
        {"a count of 4 billion entries", with(with(one, 0, 0xFF), 3, 0xFF),
         "counts 4278190335 entries"},
        {"a count of none before an entry", with(one, 0, 0), "9 bytes after the last of its 0"},
        {"a head cut short", plus(with(one, 0, 2), {0x18, 0x10, 0, 0, 0, 0}),
         "entry 2 of 2 at byte 13 is cut short: 6 bytes left"},
        {"a size beyond the data", with(one, 7, 3),
         "gives 3 bytes of data, but the file ends 2 bytes after its head"},
        {"a size of 4 GiB", with(with(one, 10, 0xFF), 7, 0xFF),
         "(0x1017:00) gives 4278190335 bytes"},
        {"data cut short", cut(one, 12), "the file ends 1 byte after its head"},
        {"a trailing byte", plus(one, {0}), "1 byte after the last of its 1 entry"},
        {"a second list after the first", plus(one, {0, 0, 0, 0}), "4 bytes after the last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            DecodeConciseDcf(c.bytes);
            ADD_FAILURE() << "decoded";
        } catch (const MasterError& error) {
            EXPECT_EQ(error.Kind(), Failure::kBadFile);
            EXPECT_TRUE(Contains(error.what(), c.says)) << error.what();
        }
    }
}

TEST(ConciseDcfFormat, FilesAreReadWholeAndRefusedByName) {
    // A name of its own: other builds may run the same tests at the same time.
    const fs::path folder = ::tavikcan::tool::test::MakeTestFolder("tavikcan_concise_");
    const std::vector<ConciseDcfEntry> entries = {{0x1017, 0, {0xF4, 0x01}},
                                                  {0x2000, 0, Bytes(5000, 0x5A)}};
    // The stream is a temporary that ends with its statement, which flushes and closes the file
    // before the path is returned, so the reader finds all the bytes.
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    };
    EXPECT_EQ(ReadConciseDcfFile(write("good.bin", EncodeConciseDcf(entries))), entries);

    // The last entry still states 5000 bytes of data while 4999 are left, so the file is refused
    // for its content and not for failing to open.
    Bytes truncated = EncodeConciseDcf(entries);
    truncated.pop_back();
    struct Case {
        const char* what;
        fs::path path;
        const char* says;
    };
    // The cut file is written while this array is built, so it exists before the loop starts. Its
    // message must name the file ahead of the reason.
    const Case cases[] = {
        {"missing", folder / "missing.bin", "no such file"},
        {"a folder", folder, "a directory"},
        {"truncated", write("cut.bin", truncated), "cut.bin' is no concise DCF: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ReadConciseDcfFile(c.path);
            ADD_FAILURE() << "read";
        } catch (const MasterError& error) {
            EXPECT_EQ(error.Kind(), Failure::kBadFile);
            EXPECT_TRUE(Contains(error.what(), c.says)) << error.what();
        }
    }
    ::tavikcan::tool::test::RemoveTestFolder(folder);
}

}  // namespace
}  // namespace Tavik::Metrology::Can::TavikCan::Master::test
