// Finding entries of an EDS file by index and by name, as the tool's `sdo --eds` does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavikcan/eds/eds_reader.h"

namespace {

using namespace tavikcan::eds;

#ifdef TAVIKCAN_EDS_WITHOUT_INIH
// Parses one small EDS text and looks up its entries in two ways: Find takes an index and
// sub-index and gives one entry or null, FindByName gives all that match. The hits are turned into
// short texts so that a table can state them. A build without libinih cannot parse, so the test is
// skipped there.
#define SKIP_WITHOUT_INIH() GTEST_SKIP() << "this build has no EDS reader (libinih missing)"
#else
// A statement without effect, so the macro call and its semicolon compile in both builds.
#define SKIP_WITHOUT_INIH() (void)0
#endif

// Two names occur twice, "Vendor-ID" and "Highest sub-index supported", so a search by bare name
// can have more than one hit.
constexpr const char* kEds = R"([1008]
ParameterName=Manufacturer device name
DataType=0x0009
AccessType=const

[1018]
ParameterName=Identity object
ObjectType=0x9
[1018sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=ro
[1018sub1]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=ro

[1800]
ParameterName=TPDO1 communication parameter
ObjectType=0x9
[1800sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=ro

[2000]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=rw
)";

// Keeps the order in which FindByName returns the entries, so the table checks that too. Index
// 0x1018 with sub-index 1 becomes "1018:01".
std::vector<std::string> Found(const EdsFile& file, const char* name) {
    std::vector<std::string> found;
    for (const SubObject* entry : file.FindByName(name)) {
        char text[16];
        std::snprintf(text, sizeof text, "%04X:%02X", entry->index, entry->subindex);
        found.push_back(text);
    }
    return found;
}

TEST(EdsReader, EntriesByIndexAndByName) {
    SKIP_WITHOUT_INIH();
    const EdsFile file = ParseEdsText(kEds, "'names.eds'");
    ASSERT_TRUE(file.warnings.Empty());
    ASSERT_NE(file.Find(0x1018, 1), nullptr);
    EXPECT_EQ(file.DisplayName(*file.Find(0x1018, 1)), "Identity object.Vendor-ID");
    EXPECT_EQ(file.DisplayName(*file.Find(0x1008, 0)), "Manufacturer device name");
    EXPECT_EQ(file.Find(0x1018, 2), nullptr);
    EXPECT_EQ(file.Find(0x1019, 0), nullptr);

    // Case and outer blanks do not count. A text with a dot must match record name and sub-object
    // name together; an index before the dot, as in "2000.Vendor-ID", finds nothing.
    const struct {
        const char* name;
        std::vector<std::string> found;
    } cases[] = {
        {"Manufacturer device name", {"1008:00"}},
        {"  MANUFACTURER DEVICE NAME ", {"1008:00"}},
        {"identity object.vendor-id", {"1018:01"}},
        {"Vendor-ID", {"1018:01", "2000:00"}},  // a sub-object's name and a VAR's
        {"Highest sub-index supported", {"1018:00", "1800:00"}},
        {"TPDO1 communication parameter.Highest sub-index supported", {"1800:00"}},
        {"Identity object", {}},  // a record is no entry
        {"2000.Vendor-ID", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Found(file, c.name), c.found) << "'" << c.name << "'";
    }
}

}  // namespace
