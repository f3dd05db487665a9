// The EDS/DCF reader on small snippets: what each key form gives, what is skipped with a
// warning (and on which line), and which files are refused with which message.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tavikcan/eds/eds_reader.h"

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace tavikcan::eds;

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
// Feeds text to ParseEdsText and files to ReadEdsFile, then checks the entries, the warnings with
// their lines and the errors thrown. A faulty part costs only itself: the reader skips it or takes
// a default and adds a warning to the EdsFile, whereas a file that cannot be read or holds no
// usable object raises EdsError. Many cases are rows of a table that one loop walks, with
// WarningsOf joining the warnings for searches and failure output. Tests that need real files
// write them into a ScratchFolder. Without libinih there is no parser, so the tests skip
// themselves through this macro.
#define SKIP_WITHOUT_INIH() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
// Does nothing, so that the tests can open with the same statement in a build that has the reader.
#define SKIP_WITHOUT_INIH() (void)0
#endif

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every snippet comes after this valid object, so that a snippet whose objects are all
// skipped still makes a file; the snippet's first line is line 5.
constexpr const char* kBase = "[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n";

// Ends each warning with a newline, so a search text cannot match across two of them. As it goes
// through Lines(), the closing note about warnings left out is part of the text when there is one.
std::string WarningsOf(const EdsFile& file) {
    std::string text;
    for (const std::string& line : file.warnings.Lines()) {
        text += line + "\n";
    }
    return text;
}

TEST(EdsReader, SnippetsGiveTheirEntriesAndWarnings) {
    SKIP_WITHOUT_INIH();
    // One snippet and the entry to look up in it. A field left unset is not compared, so a row
    // states just what it is about. Rows are filled by position: a new field belongs at the end,
    // or the values of every row move to the wrong place.
    struct Case {
        const char* what;
        const char* snippet;
        std::uint16_t index;
        std::uint8_t subindex;
        bool present = true;  // false: the entry is skipped
        std::optional<std::uint16_t> data_type = std::nullopt;
        std::optional<AccessType> access = std::nullopt;
        std::optional<bool> pdo_mapping = std::nullopt;
        const char* value = nullptr;  // Value(): nullptr unchecked, "" none
        const char* name = nullptr;
        const char* warning = nullptr;  // a warning holds this text ...
        std::size_t warning_line = 0;   // ... on this line of the file
    };
    using enum AccessType;
    const Case cases[] = {
        {"hex flags and types",
         "[2000]\nObjectType=0x7\nDataType=0x0007\nAccessType=rw\n"
         "PDOMapping=0x1\nDefaultValue=0x10\n",
         0x2000, 0, true, 0x0007, kReadWrite, true, "0x10"},
        {"decimal and octal type",
         "[2000]\nDataType=7\nAccessType=ro\nPDOMapping=1\n[2001]\n"
         "DataType=010\nAccessType=ro\n",
         0x2001, 0, true, 0x0008, kReadOnly, false},
        {"PDOMapping 0x0", "[2000]\nDataType=5\nAccessType=rw\nPDOMapping=0x0\n", 0x2000, 0, true,
         0x0005, kReadWrite, false},
        {"PDOMapping neither 0 nor 1", "[2000]\nDataType=5\nAccessType=rw\nPDOMapping=2\n", 0x2000,
         0, true, std::nullopt, std::nullopt, false, nullptr, nullptr,
         "[2000]: PDOMapping '2' is not 0 or 1; taken as 0", 8},
        {"names and keys in any case",
         "[2000]\nPARAMETERNAME=Gain\nDATATYPE=0x0008\n"
         "accesstype=RWW\n",
         0x2000, 0, true, 0x0008, kReadWriteWrite, false, "", "Gain"},
        {"UNICODE_STRING default as text",
         "[2000]\nDataType=0x000B\nAccessType=rw\n"
         "DefaultValue=Z\xC3\xBCrich\n",
         0x2000, 0, true, 0x000B, kReadWrite, false, "Z\xC3\xBCrich"},
        {"DOMAIN without DataType",
         "[2000]\nParameterName=Image\nObjectType=0x2\n"
         "AccessType=rw\n",
         0x2000, 0, true, 0x000F, kReadWrite, false, "", "Image"},
        {"no DefaultValue", "[2000]\nDataType=0x0006\nAccessType=rw\n", 0x2000, 0, true, 0x0006,
         kReadWrite, false, ""},
        {"empty DefaultValue", "[2000]\nDataType=0x0006\nAccessType=rw\nDefaultValue=\n", 0x2000, 0,
         true, 0x0006, kReadWrite, false, ""},
        {"DCF ParameterValue over DefaultValue",
         "[2000]\nDataType=0x0006\nAccessType=rw\n"
         "DefaultValue=1\nParameterValue=$NODEID+2\n",
         0x2000, 0, true, 0x0006, kReadWrite, false, "$NODEID+2"},
        {"sub-objects",
         "[2000]\nParameterName=Rec\nObjectType=0x9\nSubNumber=0x2\n[2000sub0]\n"
         "DataType=0x0005\nAccessType=ro\nDefaultValue=0x1\n[2000SUB1]\nParameterName=Field\n"
         "DataType=0x0007\nAccessType=rw\n",
         0x2000, 1, true, 0x0007, kReadWrite, false, "", "Field"},
        {"sub-objects without ObjectType",
         "[2000]\nParameterName=Rec\n[2000sub1]\n"
         "DataType=0x0007\nAccessType=rw\n",
         0x2000, 1, true, 0x0007, kReadWrite, false, "", nullptr,
         "[2000]: no ObjectType, but sub-object sections; read as a RECORD (0x9)", 5},
        {"sub-object DOMAIN without DataType",
         "[2000]\nObjectType=0x9\n[2000sub1]\n"
         "ObjectType=0x2\nAccessType=rw\n",
         0x2000, 1, true, 0x000F, kReadWrite},
        {"compact sub 0",
         "[2000]\nParameterName=Field\nObjectType=0x8\nDataType=0x0007\n"
         "AccessType=rw\nCompactSubObj=0x3\n",
         0x2000, 0, true, 0x0005, kReadOnly, false, "3", "Number of entries"},
        {"compact names",
         "[2000]\nParameterName=Field\nObjectType=0x8\nDataType=0x0007\n"
         "AccessType=rw\nPDOMapping=0x1\nCompactSubObj=3\n[2000Name]\nNrOfEntries=1\n2=Second\n",
         0x2000, 2, true, 0x0007, kReadWrite, true, "", "Second"},
        {"compact default names",
         "[2000]\nParameterName=Field\nObjectType=0x8\nDataType=7\n"
         "AccessType=rw\nDefaultValue=4\nCompactSubObj=3\n",
         0x2000, 3, true, 0x0007, kReadWrite, false, "4", "Field3"},
        {"compact values",
         "[2000]\nObjectType=0x8\nDataType=7\nAccessType=rw\nCompactSubObj=2\n"
         "[2000Value]\nNrOfEntries=1\n1=0x10\n",
         0x2000, 1, true, 0x0007, kReadWrite, false, "0x10"},
        {"compact beyond its count",
         "[2000]\nObjectType=0x8\nDataType=7\nAccessType=rw\n"
         "CompactSubObj=2\n[2000Value]\n3=1\n",
         0x2000, 3, false, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000Value] 3: no sub-index from 1 to 2; ignored", 11},
        {"blanks, inline comments, indented keys",
         "[2000]\n  DataType = 0x0007   ; U32\n"
         "\tAccessType=rw\n",
         0x2000, 0, true, 0x0007, kReadWrite},
        {"a value longer than libinih's line", nullptr, 0x2000, 0, true, 0x0009, kConst, false,
         nullptr},  // built below
        // After it, a line that fills libinih's buffer (200 bytes) to the last byte: the
        // lines after each are read as they are, none taken for the rest of a long line.
        {"the lines after a long line", nullptr, 0x2001, 0, true, 0x0005, kReadWrite},
        {"repeated key", "[2000]\nDataType=0x0005\nDataType=0x0006\nAccessType=ro\n", 0x2000, 0,
         true, 0x0006, std::nullopt, std::nullopt, nullptr, nullptr,
         "DataType repeated in [2000] (first at line 6); this value is used", 7},
        {"repeated section", "[2000]\nDataType=0x0005\n[2000]\nAccessType=rw\n", 0x2000, 0, true,
         0x0005, kReadWrite, std::nullopt, nullptr, nullptr, "[2000] repeated (first at line 5)",
         7},
        {"no AccessType", "[2000]\nDataType=0x0005\n", 0x2000, 0, true, 0x0005, kReadOnly,
         std::nullopt, nullptr, nullptr, "[2000]: no AccessType; taken as ro", 5},
        {"unknown AccessType", "[2000]\nDataType=0x0005\nAccessType=rx\n", 0x2000, 0, true, 0x0005,
         kReadOnly, std::nullopt, nullptr, nullptr,
         "[2000]: AccessType 'rx' is unknown; taken as ro", 7},
        {"VAR without DataType", "[2000]\nParameterName=Lost\nAccessType=rw\n", 0x2000, 0, false,
         std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, "[2000]: no DataType; skipped",
         5},
        {"DataType no number", "[2000]\nDataType=UNSIGNED8\nAccessType=rw\n", 0x2000, 0, false,
         std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000]: DataType 'UNSIGNED8' is not a type index; skipped", 6},
        {"unknown ObjectType", "[2000]\nObjectType=0x3\nDataType=5\nAccessType=rw\n", 0x2000, 0,
         false, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000]: ObjectType 0x3 is unknown; skipped", 6},
        {"RECORD without sub-objects", "[2000]\nObjectType=0x9\nSubNumber=2\n", 0x2000, 0, false,
         std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000]: no usable sub-object; skipped", 5},
        {"SubNumber does not match",
         "[2000]\nObjectType=0x9\nSubNumber=0x2\n[2000sub0]\n"
         "DataType=5\nAccessType=ro\n",
         0x2000, 0, true, 0x0005, kReadOnly, std::nullopt, nullptr, nullptr,
         "[2000]: SubNumber=0x2, but it has 1 sub-object sections", 7},
        {"sub-object of no object", "[2000sub1]\nDataType=5\nAccessType=ro\n", 0x2000, 1, false,
         std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000sub1]: there is no object [2000]; ignored", 5},
        {"sub-object of a VAR", "[2000]\nDataType=5\nAccessType=ro\n[2000sub1]\nDataType=5\n",
         0x2000, 1, false, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "[2000sub1]: object [2000] is a VAR or DOMAIN, it has no sub-objects; ignored", 8},
        {"malformed object section", "[20000]\nDataType=5\n", 0x2000, 0, false, std::nullopt,
         std::nullopt, std::nullopt, nullptr, nullptr, "[20000] is no object section", 5},
        {"no INI line", "[2000]\nDataType=5\nAccessType=ro\nthis is no key\n", 0x2000, 0, true,
         0x0005, kReadOnly, std::nullopt, nullptr, nullptr,
         "not a key=value line; ignored: 'this is no key'", 8},
        {"listed without a section", "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n", 0x2000, 0,
         false, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
         "object 2000 is listed in [OptionalObjects] but has no section [2000]", 7},
    };
    // 300 letters do not fit into libinih's 200-byte line, yet the value has to come back whole,
    // and without the comment that follows it after a blank and a semicolon.
    const std::string long_name(300, 'n');
    // "ParameterName=" has 14 characters and the letters fill up to 199, which with the closing
    // null makes exactly 200. The newline no longer fits, so the reader has to tell a line that
    // just ended from one that goes on.
    const std::string long_snippet =
        "[2000]\nDataType=0x0009\nAccessType=const\nDefaultValue=" + long_name + " ; comment\n" +
        "[2001]\nParameterName=" + std::string(199 - 14, 'p') +
        "\nDataType=0x0005\nAccessType=rw\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row without a snippet uses the long text, which cannot be a literal. Two rows do so:
        // one looks at 2000, the other at 2001 behind it.
        const std::string snippet = c.snippet != nullptr ? c.snippet : long_snippet;
        const EdsFile file = ParseEdsText(std::string(kBase) + snippet, "'snippet.eds'");
        const SubObject* entry = file.Find(c.index, c.subindex);
        // Wrong presence ends the whole test, later rows included. The warnings are printed
        // because they tell why an entry was skipped.
        ASSERT_EQ(entry != nullptr, c.present) << WarningsOf(file);
        if (entry != nullptr) {
            // Types are read as C numbers: 7, 010 and 0x000B give 7, 8 and 11. Without a DataType
            // a DOMAIN gets 0x000F, while a VAR is skipped. Sub-indexes made by CompactSubObj take
            // the type of their object, except sub-index 0, which is 0x0005.
            if (c.data_type) {
                EXPECT_EQ(entry->data_type, *c.data_type);
            }
            // A missing or unknown AccessType is read as ro, with a warning. Compact sub-index 0
            // is ro even where the object says rw.
            if (c.access) {
                EXPECT_EQ(entry->access, *c.access);
            }
            // An absent PDOMapping means false without a warning; a value such as 2 means false
            // with one.
            if (c.pdo_mapping) {
                EXPECT_EQ(entry->pdo_mapping, *c.pdo_mapping);
            }
            // Value() is null if no value is given or the key is empty, and the table writes both
            // as "". With both keys present ParameterValue wins, so "$NODEID+2" is expected and
            // not "1"; it is kept as text, not worked out. In a compact object a line in
            // [2000Value] replaces the default: 1=0x10 gives sub-index 1 the text "0x10".
            if (c.value != nullptr) {
                EXPECT_EQ(entry->Value() ? entry->Value()->text : "", c.value);
            }
            // Compact sub-indexes take their names from [2000Name]; those not listed there get the
            // object's name and their number, as in "Field3" for sub-index 3.
            if (c.name != nullptr) {
                EXPECT_EQ(entry->parameter_name, c.name);
            }
            // Of the two rows with the long text only this one has a default value; the entry at
            // 2001 has none.
            if (c.snippet == nullptr && c.index == 0x2000) {
                ASSERT_NE(entry->Value(), nullptr);
                EXPECT_EQ(entry->Value()->text, long_name);
            }
        }
        if (c.warning != nullptr) {
            const std::string expected =
                "line " + std::to_string(c.warning_line) + ": " + c.warning;
            // The line is part of the searched text, so the right warning on the wrong line fails.
            // Further warnings are allowed in these rows, for example about a second key that is
            // missing too.
            EXPECT_TRUE(Contains(WarningsOf(file), expected)) << "want: " << expected << "\n"
                                                              << WarningsOf(file);
        } else {
            // A row that expects no warning must have none at all, so the valid forms stay silent.
            EXPECT_TRUE(file.warnings.Empty()) << WarningsOf(file);
        }
    }
}

TEST(EdsReader, DeviceInfoAndLineEndings) {
    SKIP_WITHOUT_INIH();
    const EdsFile file = ParseEdsText(
        "\xEF\xBB\xBF[DeviceInfo]\r\nVendorName=TavikCan\r\nVendorNumber=0x00000A5C\r\n"
        "ProductName=Sensor X\rProductNumber=010\nRevisionNumber=seven\n[1000]\nDataType=7\n"
        "AccessType=ro\n\x1A",
        "'info.eds'");
    EXPECT_EQ(file.device_info.vendor_name, "TavikCan");
    EXPECT_EQ(file.device_info.vendor_number, 0xA5Cu);
    EXPECT_EQ(file.device_info.product_name, "Sensor X");
    // The leading zero makes 010 octal, hence 8.
    EXPECT_EQ(file.device_info.product_number, 8u);
    // Unusable text leaves the optional empty, so a caller can tell it from a real 0.
    EXPECT_FALSE(file.device_info.revision_number);
    ASSERT_EQ(file.warnings.Kept().size(), 1u) << WarningsOf(file);
    EXPECT_EQ(file.warnings.Kept()[0].Describe(),
              "line 6: [DeviceInfo] RevisionNumber 'seven' is not a 32-bit number; ignored");
    // An entry carries the line of its section header, not that of its first key.
    EXPECT_EQ(file.Find(0x1000, 0)->line, 7u);
}

// A DCF names the node it was made for; an EDS has no such section.
TEST(EdsReader, DeviceCommissioningNamesTheNode) {
    SKIP_WITHOUT_INIH();
    struct Case {
        const char* section;
        std::optional<std::uint8_t> nodeId;
        std::size_t line;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"[DeviceComissioning]\nNodeID=7\nNodeName=Axis\nBaudrate=500\n", 7, 2, ""},
        {"[devicecommissioning]\nNodeId=0x7F\n", 127, 2, ""},
        {"[DeviceComissioning]\nNodeName=Axis\n", std::nullopt, 0, ""},
        {"[DeviceComissioning]\nNodeID=$NODEID\n", std::nullopt, 0,
         "line 2: [DeviceComissioning] NodeID '$NODEID' is no node id (1..127); ignored"},
        {"[DeviceComissioning]\nNodeID=0\n", std::nullopt, 0, "is no node id (1..127)"},
        {"[DeviceComissioning]\nNodeID=128\n", std::nullopt, 0, "is no node id (1..127)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const EdsFile file = ParseEdsText(std::string(c.section) +
                                              "[1000]\nDataType=7\n"
                                              "AccessType=ro\n",
                                          "'node.dcf'");
        ASSERT_TRUE(file.commissioning);
        EXPECT_EQ(file.commissioning->node_id, c.nodeId);
        EXPECT_EQ(file.commissioning->node_id_line, c.line);
        if (*c.warning == '\0') {
            EXPECT_TRUE(file.warnings.Empty()) << WarningsOf(file);
        } else {
            EXPECT_TRUE(Contains(WarningsOf(file), c.warning)) << WarningsOf(file);
        }
    }
    const EdsFile axis = ParseEdsText(
        "[DeviceComissioning]\nNodeID=7\nNodeName=Axis\nBaudrate=500\n[1000]\nDataType=7\n"
        "AccessType=ro\n",
        "'axis.dcf'");
    EXPECT_EQ(axis.commissioning->node_name, "Axis");
    EXPECT_EQ(axis.commissioning->baud_rate, 500u);
    EXPECT_FALSE(ParseEdsText("[1000]\nDataType=7\nAccessType=ro\n", "'a.eds'").commissioning);
}

TEST(EdsReader, WarningsComeInLineOrderAndAreCapped) {
    SKIP_WITHOUT_INIH();
    // 62 warnings: line 4, then [3000] without AccessType on line 5 (found after the INI
    // layer's), then 60 lines of junk.
    std::string text = "[1000]\nDataType=7\nAccessType=ro\nlost line\n[3000]\nDataType=5\n";
    for (int i = 0; i < 60; ++i) {
        text += "junk " + std::to_string(i) + "\n";
    }
    const EdsFile file = ParseEdsText(text, "'many.eds'");
    const auto& kept = file.warnings.Kept();
    // 62 warnings with 12 left out, as the last check has it, mean a cap of 50.
    ASSERT_EQ(kept.size(), EdsWarnings::kMaxKept);
    EXPECT_EQ(file.warnings.LeftOut(), 62 - EdsWarnings::kMaxKept);
    // The warning for [3000] is found after those of the junk lines but belongs before them, so
    // the order of finding is not the order expected here. Equal lines are allowed, as one line
    // can give several warnings.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        EXPECT_LE(kept[i - 1].line, kept[i].line);
    }
    EXPECT_EQ(kept.front().line, 4u);
    // Lines() puts one closing text behind the kept warnings when some were left out, so it is
    // then one longer than Kept().
    EXPECT_EQ(file.warnings.Lines().back(), "12 further warnings left out");
}

// A folder of its own for one test (ctest runs tests at the same time), removed after it.
class ScratchFolder {
  public:
    // The folder is named after the running test, so an object can only be made inside one;
    // elsewhere current_test_info() is null. Two objects in one test would share the folder, and
    // the first to go would remove it for both.
    ScratchFolder()
        : path_(std::filesystem::path(::testing::TempDir()) /
                (std::string("eds_reader_test_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // The overloads that take an error_code report failures through it, so a clean-up that
        // fails does not throw out of the destructor.
        std::error_code ignored;
        // Gives back the rights that one test takes from this file. In other tests the file does
        // not exist, and the error that results is dropped.
        std::filesystem::permissions(path_ / "locked.eds", std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    // Binary mode writes the bytes as they are; text mode on Windows would turn each \n into \r\n.
    // The unnamed stream is closed within its statement, so the file is complete when its path is
    // returned. A file of the same name is overwritten.
    std::filesystem::path Write(const std::string& name, const std::string& content) const {
        const auto path = path_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

  private:
    std::filesystem::path path_;
};

TEST(EdsReader, WhatIsNoEdsFileIsRefusedNamingFileAndLine) {
    SKIP_WITHOUT_INIH();
    const ScratchFolder folder;
    const auto Write = [&](const std::string& name, const std::string& content) {
        return folder.Write(name, content);
    };
    const std::filesystem::path& root = folder.Path();
    struct Case {
        std::filesystem::path path;
        const char* message;
        std::size_t line;
    };
    using namespace std::string_literals;
    // The s suffix keeps the text whole: without it the string would end at the NUL byte. In the
    // UTF-16 row below the zero is written with three octal digits, so that the '1' after it does
    // not become part of the escape.
    const std::string nul = "[1000]\nDataType=7\nAccess\0Type=ro\n"s;
    std::vector<Case> cases = {
        {Write("empty.eds", ""), "line 1: the file is empty", 1},
        {Write("bom.eds", "\xEF\xBB\xBF"), "line 1: the file is empty", 1},
        {Write("nul-byte.eds", nul),
         "line 3: binary content (byte 0x00, NUL), not an EDS text file", 3},
        {Write("control.eds", "[1000]\r\nDataType=7\x03\r\n"), "line 2: binary content (byte 0x03)",
         2},
        {Write("utf16.eds", "\xFF\xFE[\0001\0"s), "line 1: UTF-16 text", 1},
        {Write("none.eds", "; only a comment\n[FileInfo]\nFileName=none.eds\n\n"),
         "line 4 (end of file): no object section", 4},
        {Write("unusable.eds", "[1000]\nAccessType=ro\n[2000]\nObjectType=0x9\n"),
         "holds no usable object (line 1: [1000]: no DataType; skipped, ...)", 1},
        {root, "it is a directory, not a file", 0},
        {root / "missing.eds", "no such file", 0},
        {Write("file.eds", "x") / "below.eds", "cannot read EDS", 0},
    };
#ifndef _WIN32
    if (geteuid() != 0) {  // root reads the file anyway
        auto locked = Write("locked.eds", std::string(kBase));
        // The content has to be written first, as the file cannot be opened for writing
        // afterwards.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        cases.push_back({locked, "Permission denied", 0});
    }
    const auto fifo = root / "fifo.eds";
    // Nothing writes to this pipe, so a plain blocking open for reading would wait forever; the
    // refusal has to come from the kind of file. Mode 0600 makes sure that missing rights are not
    // the reason.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "not a regular file", 0});
#endif
    for (const Case& c : cases) {
        try {
            ReadEdsFile(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const EdsError& error) {
            const std::string message = error.what();
            // The path must stand in single quotes, which also shows where a name with blanks
            // begins and ends.
            EXPECT_TRUE(Contains(message, "'" + c.path.string() + "'")) << message;
            EXPECT_TRUE(Contains(message, c.message)) << "want: " << c.message << "\n" << message;
            // The line is available as a number too, so a caller need not take it out of the
            // message.
            EXPECT_EQ(error.Line(), c.line) << message;
        }
    }
}

// Windows takes narrow file names in the code page, which holds neither of these names:
// the file is found by its UTF-16 name there, and messages name it in UTF-8 everywhere.
TEST(EdsReader, FileUnderANonAsciiFolderIsReadAndNamedInUtf8) {
    SKIP_WITHOUT_INIH();
    const ScratchFolder folder;
    // The u8 literal is UTF-8 whatever character set the compiler uses for plain strings, and a
    // path made from it is converted to the system's own form instead of passing through the code
    // page.
    const std::u8string name = u8"Prüfstand-試験台";
    const std::filesystem::path below = folder.Path() / std::filesystem::path(name);
    std::filesystem::create_directories(below);
    const std::filesystem::path good = below / std::filesystem::path(u8"nœud.eds");
    std::ofstream(good, std::ios::binary) << kBase;
    const EdsFile file = ReadEdsFile(good);
    EXPECT_EQ(file.objects.count(0x1000), 1u);
    EXPECT_TRUE(file.warnings.Empty()) << WarningsOf(file);

    // Refusals name the file: one that opens (empty), one that does not (missing).
    std::ofstream(below / "empty.eds", std::ios::binary).flush();
    // A char8_t string does not convert to std::string, so the bytes are copied over one by one;
    // the result is the UTF-8 text that the messages must contain.
    const std::string utf8_name(name.begin(), name.end());
    for (const char* bad : {"empty.eds", "missing.eds"}) {
        const std::filesystem::path path = below / bad;
        try {
            ReadEdsFile(path);
            ADD_FAILURE() << bad << " was read";
        } catch (const EdsError& error) {
            // Either separator is accepted, since a path is printed with a backslash on Windows.
            EXPECT_TRUE(Contains(error.what(), utf8_name + "/" + bad) ||
                        Contains(error.what(), utf8_name + "\\" + bad))
                << error.what();
        }
    }
}

TEST(EdsReader, SamplesReadWithoutWarnings) {
    SKIP_WITHOUT_INIH();
    std::size_t samples = 0;
    for (const auto& item : std::filesystem::directory_iterator(TAVIKCAN_SIM_EDS_DIR)) {
        if (item.path().extension() != ".eds") {
            continue;
        }
        const EdsFile file = ReadEdsFile(item.path());
        EXPECT_TRUE(file.warnings.Empty()) << item.path() << "\n" << WarningsOf(file);
        EXPECT_FALSE(file.device_info.product_name.empty()) << item.path();
        ++samples;
    }
    // An empty or wrong folder would let the loop pass without checking a single file; the minimum
    // rules that out.
    EXPECT_GE(samples, 3u);
}

}  // namespace
