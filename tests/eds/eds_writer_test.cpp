// The DCF writer (eds_writer.h) and the value texts it writes (value.h FormatValue): what
// it writes is read back by the reader to the same model and the same bytes, libinih
// itself reads it line for line, and what no INI line holds is refused, never written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "eds_model_diff.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/eds_writer.h"
#include "tavikcan/eds/value.h"

#ifdef TAVIKCAN_EDS_TEST_LIBINIH
#include <ini.h>
#endif

#ifndef TAVIKCAN_SIM_EDS_DIR
#error "TAVIKCAN_SIM_EDS_DIR must name the folder of the sample EDS files"
#endif

namespace {

using namespace tavikcan::eds;
using namespace tavikcan::eds::test;
using Bytes = std::vector<std::uint8_t>;

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
#define SKIP_WITHOUT_INIH() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
#define SKIP_WITHOUT_INIH() (void)0
#endif

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::filesystem::path> Samples() {
    std::vector<std::filesystem::path> samples;
    for (const auto& entry : std::filesystem::directory_iterator(TAVIKCAN_SIM_EDS_DIR)) {
        if (entry.path().extension() == ".eds") {
            samples.push_back(entry.path());
        }
    }
    EXPECT_GE(samples.size(), 3u);
    return samples;
}

template <class T>
Bytes BytesOf(T value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The samples as DCFs of node 5: every entry gets the value it has on the node (its
// DefaultValue, $NODEID resolved) as ParameterValue.
EdsFile AsDcf(EdsFile file) {
    file.commissioning.emplace();
    file.commissioning->node_id = 5;
    file.commissioning->baud_rate = 500;
    for (auto& [index, object] : file.objects) {
        for (auto& [subindex, entry] : object.subs) {
            const ValueText* value = entry.Value();
            const auto bytes = EncodeValue(entry.data_type, value ? value->text : "", 5);
            if (!bytes) {
                continue;  // a type that is no basic type: the node has no such entry
            }
            const FormattedValue formatted = FormatValue(entry.data_type, *bytes);
            EXPECT_TRUE(formatted.text) << Where(index, subindex) << ": " << formatted.refusal;
            if (formatted.text) {
                entry.parameter_value = ValueText{*formatted.text, 0};
            }
        }
    }
    return file;
}

TEST(EdsWriter, SamplesReadBackToTheSameModel) {
    SKIP_WITHOUT_INIH();
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.filename().string());
        for (const bool dcf : {false, true}) {
            SCOPED_TRACE(dcf ? "as a DCF" : "as it is");
            const EdsFile model = dcf ? AsDcf(ReadEdsFile(sample)) : ReadEdsFile(sample);
            const std::string text = WriteEdsText(model);
            const EdsFile back = ParseEdsText(text, "'written'");
            EXPECT_EQ(ModelsDiffer(model, back), std::nullopt) << text;
            EXPECT_TRUE(back.warnings.Empty()) << back.warnings.Lines().front() << "\n" << text;
            EXPECT_EQ(WriteEdsText(back), text) << "writing what was read back changes nothing";
            // What the model does not interpret is given back, FileInfo first.
            EXPECT_EQ(text.rfind("[FileInfo]\r\n", 0), 0u) << text;
            EXPECT_TRUE(Contains(text, "\r\n[DummyUsage]\r\n")) << text;
            EXPECT_TRUE(Contains(text, "\r\nBaudRate_500=")) << text;
            EXPECT_EQ(Contains(text, "\r\n[DeviceComissioning]\r\nNodeID=5\r\nBaudrate=500\r\n"),
                      dcf)
                << text;
        }
    }
}

// A compact array is written with a section per sub-object: sub-index 0 can then have a
// value of its own, as a node's error history does.
TEST(EdsWriter, CompactArraysGetSectionsPerSubObject) {
    SKIP_WITHOUT_INIH();
    EdsFile model = ReadEdsFile(std::filesystem::path(TAVIKCAN_SIM_EDS_DIR) / "test_device.eds");
    ASSERT_EQ(model.FindObject(0x1003)->compact_sub_obj, 4u);
    model.objects[0x1003].subs[0].parameter_value = ValueText{"0x00", 0};
    model.objects[0x1003].subs[2].parameter_value = ValueText{"0x00005000", 0};
    const std::string text = WriteEdsText(model);
    EXPECT_TRUE(Contains(text,
                         "[1003]\r\nParameterName=Pre-defined error field\r\n"
                         "ObjectType=0x8\r\nSubNumber=0x5\r\n"))
        << text;
    EXPECT_TRUE(Contains(text, "[1003sub4]\r\n")) << text;
    EXPECT_FALSE(Contains(text, "CompactSubObj")) << text;
    const EdsFile back = ParseEdsText(text, "'written'");
    EXPECT_EQ(ModelsDiffer(model, back), std::nullopt);
    EXPECT_EQ(back.Find(0x1003, 0)->parameter_value->text, "0x00");
    EXPECT_EQ(back.Find(0x1003, 2)->parameter_value->text, "0x00005000");
    EXPECT_EQ(back.Find(0x1003, 3)->parameter_name, "Pre-defined error field3");
}

// Each value as FormatValue writes it, and as the reader reads it back from a DCF.
TEST(EdsWriter, ValuesRoundTripThroughADcfOrAreRefused) {
    SKIP_WITHOUT_INIH();
    using namespace data_type;
    struct Case {
        const char* what;
        std::uint16_t type;
        Bytes bytes;
        const char* text;  // nullptr: refused
        const char* refusal = "";
    };
    const Case cases[] = {
        {"BOOLEAN", kBoolean, {1}, "1"},
        {"BOOLEAN out of range", kBoolean, {2}, nullptr, "0x02 is no BOOLEAN"},
        {"UNSIGNED8", kUnsigned8, {0x0A}, "0x0A"},
        {"UNSIGNED16 with all its digits", kUnsigned16, {0xFA, 0x00}, "0x00FA"},
        {"UNSIGNED24", kUnsigned24, {1, 2, 3}, "0x030201"},
        {"UNSIGNED64", kUnsigned64, Bytes(8, 0xFF), "0xFFFFFFFFFFFFFFFF"},
        {"INTEGER8", kInteger8, {0xFF}, "-1"},
        {"INTEGER16", kInteger16, {0xD8, 0xFF}, "-40"},
        {"INTEGER24", kInteger24, {0x00, 0x00, 0x80}, "-8388608"},
        {"INTEGER64 minimum", kInteger64, BytesOf(std::numeric_limits<std::int64_t>::min()),
         "-9223372036854775808"},
        {"REAL32", kReal32, BytesOf(1.5f), "1.5"},
        {"REAL32 shortest", kReal32, BytesOf(0.1f), "0.1"},
        {"REAL32 negative zero", kReal32, BytesOf(-0.0f), "-0"},
        {"REAL32 smallest subnormal", kReal32, BytesOf(std::numeric_limits<float>::denorm_min()),
         "1e-45"},
        {"REAL32 NaN as its bits", kReal32, {0x00, 0x00, 0xC0, 0x7F}, "0x7FC00000"},
        {"REAL64", kReal64, BytesOf(-2.5e300), "-2.5e+300"},
        {"REAL64 infinity as its bits", kReal64, BytesOf(std::numeric_limits<double>::infinity()),
         "0x7FF0000000000000"},
        {"TIME_OF_DAY", kTimeOfDay, {1, 2, 3, 4, 5, 6}, "0x060504030201"},
        {"VISIBLE_STRING", kVisibleString, Text("Test Thermometer TT-1"), "Test Thermometer TT-1"},
        {"VISIBLE_STRING with ';' and '=' but no comment", kVisibleString, Text("a;b=c; ok"),
         "a;b=c; ok"},
        {"VISIBLE_STRING of ISO 8859-1 bytes", kVisibleString,
         Text("25\xB0"
              "C"),
         "25\xB0"
         "C"},
        {"VISIBLE_STRING of UTF-8", kVisibleString,
         Text("25 \xC2\xB0"
              "C"),
         "25 \xC2\xB0"
         "C"},
        {"VISIBLE_STRING that looks like hex", kVisibleString, Text("0102"), "0102"},
        {"VISIBLE_STRING empty", kVisibleString, {}, ""},
        {"VISIBLE_STRING with a comment", kVisibleString, Text("a ;b"), nullptr,
         "a ';' after a blank"},
        {"VISIBLE_STRING with a leading blank", kVisibleString, Text(" a"), nullptr,
         "begins or ends with a blank"},
        {"VISIBLE_STRING with a trailing blank", kVisibleString, Text("a "), nullptr,
         "begins or ends with a blank"},
        {"VISIBLE_STRING padded with NUL",
         kVisibleString,
         {'a', 0, 0},
         nullptr,
         "control character 0x00 (NUL)"},
        {"VISIBLE_STRING with a line break", kVisibleString, Text("a\nb"), nullptr, "a line break"},
        {"UNICODE_STRING",
         kUnicodeString,
         {'G', 0, 0xFC, 0, 0x3D, 0xD8, 0x00, 0xDE},
         "G\xC3\xBC\xF0\x9F\x98\x80"},
        {"UNICODE_STRING with a lone surrogate",
         kUnicodeString,
         {0x00, 0xD8},
         nullptr,
         "no valid UTF-16"},
        {"UNICODE_STRING of an odd size",
         kUnicodeString,
         {'a', 0, 'b'},
         nullptr,
         "3 bytes, no UTF-16"},
        {"OCTET_STRING", kOctetString, {0x01, 0x02, 0xAB}, "0102AB"},
        {"OCTET_STRING of any bytes", kOctetString, {0x00, 0x0A, 0x3B, 0x20}, "000A3B20"},
        {"DOMAIN empty", kDomain, {}, ""},
        {"UNSIGNED32 of another size",
         kUnsigned32,
         {1, 2},
         nullptr,
         "2 bytes, but UNSIGNED32 has 4"},
        {"no basic type", 0x0042, {1}, nullptr, "no basic data type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FormattedValue formatted = FormatValue(c.type, c.bytes);
        if (c.text == nullptr) {
            EXPECT_FALSE(formatted.text) << *formatted.text;
            EXPECT_TRUE(Contains(formatted.refusal, c.refusal)) << formatted.refusal;
            continue;
        }
        ASSERT_TRUE(formatted.text) << formatted.refusal;
        EXPECT_EQ(*formatted.text, c.text);
        // Through a whole DCF: written as ParameterValue, read back, encoded for node 7.
        EdsFile model;
        Object& object = model.objects[0x2000];
        object.index = 0x2000;
        object.parameter_name = "Value";
        SubObject& entry = object.subs[0];
        entry.index = 0x2000;
        entry.parameter_name = "Value";
        entry.data_type = c.type;
        entry.access = AccessType::kReadWrite;
        entry.parameter_value = ValueText{*formatted.text, 0};
        const std::string text = WriteEdsText(model);
        const EdsFile back = ParseEdsText(text, "'written'");
        const SubObject* read = back.Find(0x2000, 0);
        ASSERT_NE(read, nullptr) << text;
        ASSERT_TRUE(read->parameter_value) << text;
        EXPECT_EQ(EncodeValue(c.type, read->parameter_value->text, 7), c.bytes) << text;
    }
}

// An empty ParameterValue is the empty value of a string or a domain, and none for a
// number (where the files in the field mean "not configured").
TEST(EdsWriter, AnEmptyParameterValueIsAnEmptyStringOnly) {
    SKIP_WITHOUT_INIH();
    const EdsFile file = ParseEdsText(
        "[2000]\nDataType=0x0009\nAccessType=rw\nDefaultValue=name\nParameterValue=\n"
        "[2001]\nDataType=0x0006\nAccessType=rw\nDefaultValue=5\nParameterValue=\n"
        "[2002]\nObjectType=0x8\nDataType=0x000A\nAccessType=rw\nCompactSubObj=2\n"
        "[2002Value]\n1=\n2=01\n"
        "[2003]\nObjectType=0x8\nDataType=0x0005\nAccessType=rw\nCompactSubObj=1\n"
        "[2003Value]\n1=\n",
        "'empty values'");
    ASSERT_TRUE(file.Find(0x2000, 0)->parameter_value);
    EXPECT_EQ(file.Find(0x2000, 0)->Value()->text, "");
    EXPECT_FALSE(file.Find(0x2001, 0)->parameter_value);
    EXPECT_EQ(file.Find(0x2001, 0)->Value()->text, "5");
    ASSERT_TRUE(file.Find(0x2002, 1)->parameter_value);
    EXPECT_EQ(file.Find(0x2002, 1)->parameter_value->text, "");
    EXPECT_EQ(file.Find(0x2002, 2)->parameter_value->text, "01");
    EXPECT_FALSE(file.Find(0x2003, 1)->parameter_value);
}

// What no INI text says so that it reads back is refused with the place, never written.
TEST(EdsWriter, WhatCannotBeReadBackIsRefused) {
    struct Case {
        const char* what;
        void (*change)(EdsFile&);
        const char* message;
    };
    const Case cases[] = {
        {"a name with a line break",
         [](EdsFile& f) { f.objects[0x1000].parameter_name = "Device\ntype"; },
         "[1000]: ParameterName 'Device\\x0Atype' holds a line break"},
        {"a value with a comment",
         [](EdsFile& f) {
             f.objects[0x1000].subs[0].default_value = ValueText{"1 ;2", 0};
         },
         "[1000]: DefaultValue '1 ;2' holds a ';' after a blank"},
        {"an empty DefaultValue",
         [](EdsFile& f) {
             f.objects[0x1000].subs[0].default_value = ValueText{"", 0};
         },
         "[1000]: an empty DefaultValue reads back as none"},
        {"an empty ParameterValue of a number",
         [](EdsFile& f) {
             f.objects[0x1000].subs[0].parameter_value = ValueText{"", 0};
         },
         "[1000]: an empty ParameterValue reads back as none"},
        {"a kept key the model reads",
         [](EdsFile& f) {
             f.objects[0x1000].other_keys.push_back({"DataType", "0x0007", 0});
         },
         "[1000]: key DataType is one the model reads"},
        {"a kept key twice, in another case",
         [](EdsFile& f) {
             f.device_info.other_keys.push_back({"Granularity", "8", 0});
             f.device_info.other_keys.push_back({"GRANULARITY", "0", 0});
         },
         "[DeviceInfo]: GRANULARITY twice"},
        {"an object's section among the others",
         [](EdsFile& f) {
             f.other_sections.push_back({"1000sub1", {}, 0});
         },
         "[1000sub1] is no section of its own: it would be read as an object's"},
        {"a section of the model's among the others",
         [](EdsFile& f) {
             f.other_sections.push_back({"OptionalObjects", {}, 0});
         },
         "[OptionalObjects] is no section of its own: it would be read as part of the model"},
        {"a section name with ']'",
         [](EdsFile& f) {
             f.other_sections.push_back({"a]b", {}, 0});
         },
         "section name 'a]b' holds ']'"},
        {"a VAR with a second sub-object",
         [](EdsFile& f) {
             f.objects[0x1000].subs[1] = f.objects[0x1000].subs[0];
             f.objects[0x1000].subs[1].subindex = 1;
         },
         "[1000]: a VAR or DOMAIN is its own sub-object 0"},
        {"a node id out of range", [](EdsFile& f) { f.commissioning.emplace().node_id = 128; },
         "[DeviceComissioning]: NodeID 128 is no node id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EdsFile model;
        Object& object = model.objects[0x1000];
        object.index = 0x1000;
        object.parameter_name = "Device type";
        SubObject& entry = object.subs[0];
        entry.index = 0x1000;
        entry.parameter_name = "Device type";
        entry.data_type = data_type::kUnsigned32;
        EXPECT_NO_THROW(WriteEdsText(model));
        c.change(model);
        try {
            WriteEdsText(model);
            ADD_FAILURE() << "written";
        } catch (const EdsWriteError& error) {
            EXPECT_TRUE(Contains(error.what(), c.message)) << error.what();
        }
    }
}

#ifdef TAVIKCAN_EDS_TEST_LIBINIH
// libinih itself, without the reader's line feeding, sees every key=value line of a
// written DCF as it was written, and nothing else. (Its buffer of 200 bytes a line holds
// these samples' lines; the reader also takes longer ones, a domain's hex, say.)
TEST(EdsWriter, LibinihReadsTheWrittenLines) {
    for (const auto& sample : Samples()) {
        SCOPED_TRACE(sample.filename().string());
        const std::string text = WriteEdsText(AsDcf(ReadEdsFile(sample)));
        std::multimap<std::string, std::string> written;  // "section/key" -> value
        std::string section;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
            const std::string line = text.substr(start, end - start);
            start = end + 2;
            ASSERT_LT(line.size(), 199u) << line;
            if (line.empty()) {
                continue;
            }
            if (line.front() == '[') {
                section = line.substr(1, line.size() - 2);
                continue;
            }
            const std::size_t equals = line.find('=');
            ASSERT_NE(equals, std::string::npos) << line;
            written.emplace(section + "/" + line.substr(0, equals), line.substr(equals + 1));
        }
        std::multimap<std::string, std::string> seen;
        const int result = ini_parse_string(
            text.c_str(),
            [](void* user, const char* section, const char* name, const char* value) {
                static_cast<std::multimap<std::string, std::string>*>(user)->emplace(
                    std::string(section) + "/" + name, value);
                return 1;
            },
            &seen);
        EXPECT_EQ(result, 0) << "the first line libinih could not parse";
        EXPECT_EQ(seen, written);
    }
}
#endif

}  // namespace
