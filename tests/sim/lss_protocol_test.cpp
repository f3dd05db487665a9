// The LSS slave's protocol, frame by frame, against the CiA 305 layouts (canopen.md
// section 9): every command specifier, its answer, and what a slave in the wrong state
// ignores.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lss/lss_slave.h"
#include "socketcand_client.h"

namespace {

namespace sim = tavikcan::sim;
using sim::LssState;

// The order is vendor, product, revision, serial, the order in which 0x5A to 0x5D read them back.
// On the wire each field goes least significant byte first, so 0x00000A5C is sent as 5C 0A 00 00
// and 0x00200001 as 01 00 20 00. The hex strings in the cases below are written against these
// values, so changing one here means changing them too.
constexpr sim::LssIdentity kIdentity{0x00000A5C, 0x00000401, 0x00010000, 0x00200001};
// Serves both as an active id and as a pending id. On the wire it is FF: a master sets it with 11
// FF, and 0x5E reports it as 5E FF.
constexpr std::uint8_t kNone = sim::kUnconfiguredNodeId;

// Builds a frame whose length is the number of bytes in the string, so a case can send a short
// frame simply by writing fewer bytes. The copy has no bound of its own: hex must not hold more
// bytes than frame.data does.
sim::CanFrame Frame(std::uint32_t id, const std::string& hex) {
    const std::vector<std::uint8_t> bytes = sim_test::Bytes(hex);
    sim::CanFrame frame;
    frame.id = id;
    frame.dlc = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}

// One exchange with the slave. The steps of a case run on the same slave, so each one starts from
// the state and pending values the previous one left.
struct Step {
    std::string request;  // 0x7E5, hex bytes
    std::string answer;   // 0x7E4, hex bytes; empty: no answer
};

// Cases fill this aggregate by position, so the order of the fields is part of every table below.
// The last three have defaults and most cases stop at pending_id. A case that needs a later one
// must spell out those before it, as the one that sets take_pending_id to true first writes
// std::nullopt for the rate.
struct ProtocolCase {
    const char* name;
    // Stays the same for the whole case: it is passed to every Handle call, even after a step that
    // tells the node to take its pending id.
    std::uint8_t active_id;  // the node's id as it starts
    bool configuration;      // starts in the configuration state (by switch global)
    std::vector<Step> steps;
    LssState state;  // afterwards
    // Equals active_id when no step changes it, because the slave starts with its active id as the
    // pending one.
    std::uint8_t pending_id;
    std::optional<std::uint32_t> pending_rate = std::nullopt;
    bool take_pending_id = false;  // the last step makes the node take its pending id
    std::optional<std::uint16_t> switch_delay = std::nullopt;  // the last step
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProtocolCase. With it a failing case is reported by name rather than as a dump of the object's
// bytes.
void PrintTo(const ProtocolCase& c, std::ostream* out) {
    *out << c.name;
}

class LssProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(LssProtocol, AnswersAndStates) {
    const ProtocolCase& c = GetParam();
    // The slave keeps the pending id and the pending bit rate, while the active id, the identity
    // and the store are handed to it with each frame. With std::nullopt here the pending rate
    // stays empty until a 0x13 request is accepted.
    sim::LssSlave slave(c.active_id, std::nullopt);
    std::vector<sim::LssStoredSettings> stored;
    const sim::LssSlave::StoreFunction store = [&](const sim::LssIdentity& identity,
                                                   const sim::LssStoredSettings& settings) {
        EXPECT_EQ(identity, kIdentity);
        stored.push_back(settings);
        return sim::LssStoreResult::kOk;
    };
    // The configuration state is reached through the protocol itself, with switch state global,
    // mode 1. These are assertions rather than expectations because the steps mean nothing if the
    // slave is still waiting.
    if (c.configuration) {
        const auto outcome =
            slave.Handle(Frame(0x7E5, "04 01 00 00 00 00 00 00"), c.active_id, kIdentity, store);
        ASSERT_FALSE(outcome.answer);
        ASSERT_EQ(slave.State(), LssState::kConfiguration);
    }
    // Only the outcome of the final step survives the loop, so take_pending_id and switch_delay_ms
    // are checked for that step alone. A case must therefore place the request that raises them
    // last.
    sim::LssSlave::Outcome last;
    for (const Step& step : c.steps) {
        SCOPED_TRACE("request " + step.request);
        last = slave.Handle(Frame(0x7E5, step.request), c.active_id, kIdentity, store);
        if (step.answer.empty()) {
            // The dereference in the message is evaluated only when the expectation fails, which
            // is exactly when there is an answer to print.
            EXPECT_FALSE(last.answer) << sim::ToString(*last.answer);
        } else {
            // An assertion, because the next line dereferences the answer.
            ASSERT_TRUE(last.answer);
            // Compares the whole frame, so the id 0x7E4 and the padding zeros count as well as the
            // specifier and the error code.
            EXPECT_EQ(*last.answer, Frame(0x7E4, step.answer)) << sim::ToString(*last.answer);
        }
    }
    // State and pending values are read once, after all steps. A request that was ignored shows
    // here as unchanged values, which an empty answer alone would not prove.
    EXPECT_EQ(slave.State(), c.state);
    EXPECT_EQ(slave.PendingNodeId(), c.pending_id);
    EXPECT_EQ(slave.PendingBitRate(), c.pending_rate);
    EXPECT_EQ(last.take_pending_id, c.take_pending_id);
    EXPECT_EQ(last.switch_delay_ms, c.switch_delay);
}

// Switch selective with kIdentity, the four requests.
const std::vector<Step> kSelect = {{"40 5C 0A 00 00 00 00 00", ""},
                                   {"41 01 04 00 00 00 00 00", ""},
                                   {"42 00 00 01 00 00 00 00", ""},
                                   {"43 01 00 20 00 00 00 00", "44 00 00 00 00 00 00 00"}};

// Switch selective works only as an unbroken run of 0x40, 0x41, 0x42, 0x43. Swapping the first
// two, or sending a second 0x40 with vendor 0x0A5D after the right one, leaves the slave silent
// and waiting. In the configuration state the run gets no 44. The seven-byte frame would be a
// valid switch if it were complete. In the last two cases 11 07 sets the pending id to 7, and
// going back to waiting asks the node to take it only if its active id is kNone; with active id 5
// it just stays pending.
INSTANTIATE_TEST_SUITE_P(
    SwitchState, LssProtocol,
    ::testing::Values(
        ProtocolCase{"GlobalToConfiguration",
                     5,
                     false,
                     {{"04 01 00 00 00 00 00 00", ""}},
                     LssState::kConfiguration,
                     5},
        ProtocolCase{
            "GlobalToWaiting", 5, true, {{"04 00 00 00 00 00 00 00", ""}}, LssState::kWaiting, 5},
        ProtocolCase{"GlobalUnknownModeIgnored",
                     5,
                     true,
                     {{"04 02 00 00 00 00 00 00", ""}},
                     LssState::kConfiguration,
                     5},
        ProtocolCase{"SelectiveMatch", kNone, false, kSelect, LssState::kConfiguration, kNone},
        ProtocolCase{"SelectiveOtherSerial",
                     kNone,
                     false,
                     {kSelect[0], kSelect[1], kSelect[2], {"43 02 00 20 00 00 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"SelectiveOutOfOrder",
                     kNone,
                     false,
                     {kSelect[1], kSelect[0], kSelect[2], {"43 01 00 20 00 00 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"SelectiveOtherVendorBreaksTheSequence",
                     kNone,
                     false,
                     {kSelect[0],
                      {"40 5D 0A 00 00 00 00 00", ""},
                      kSelect[1],
                      kSelect[2],
                      {"43 01 00 20 00 00 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"SelectiveIgnoredInConfiguration",
                     5,
                     true,
                     {kSelect[0], kSelect[1], kSelect[2], {"43 01 00 20 00 00 00 00", ""}},
                     LssState::kConfiguration,
                     5},
        ProtocolCase{"ShortFrameIsNoRequest",
                     5,
                     false,
                     {{"04 01 00 00 00 00 00", ""}},
                     LssState::kWaiting,
                     5},
        ProtocolCase{"WaitingTakesThePendingIdWhenUnconfigured",
                     kNone,
                     true,
                     {{"11 07 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"},
                      {"04 00 00 00 00 00 00 00", ""}},
                     LssState::kWaiting,
                     7,
                     std::nullopt,
                     true},
        ProtocolCase{"WaitingKeepsTheIdPendingWhenConfigured",
                     5,
                     true,
                     {{"11 07 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"},
                      {"04 00 00 00 00 00 00 00", ""}},
                     LssState::kWaiting,
                     7}),
    [](const auto& info) { return std::string(info.param.name); });

// Node ids 1 to 127 and FF are accepted; 0 and 0x80 (128) get error code 01 and leave the pending
// id as it was. For 0x13 the second byte selects the table and the third the index: index 3 is
// 250000 and 4 is 125000, while 5, 9, 0x0A and table 1 get code 01 and leave the pending rate
// empty. Activation has no answer; its delay is little-endian, so 2C 01 is 0x012C, 300 ms, and it
// shows only in the outcome. In the waiting state all three requests are ignored.
INSTANTIATE_TEST_SUITE_P(
    Configure, LssProtocol,
    ::testing::Values(ProtocolCase{"NodeId",
                                   kNone,
                                   true,
                                   {{"11 05 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      ProtocolCase{"NodeId127",
                                   kNone,
                                   true,
                                   {{"11 7F 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   127},
                      ProtocolCase{"NodeIdUnconfigured",
                                   5,
                                   true,
                                   {{"11 FF 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   kNone},
                      ProtocolCase{"NodeIdZeroOutOfRange",
                                   kNone,
                                   true,
                                   {{"11 00 00 00 00 00 00 00", "11 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   kNone},
                      ProtocolCase{"NodeId128OutOfRange",
                                   kNone,
                                   true,
                                   {{"11 80 00 00 00 00 00 00", "11 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   kNone},
                      ProtocolCase{"NodeIdIgnoredWhileWaiting",
                                   kNone,
                                   false,
                                   {{"11 05 00 00 00 00 00 00", ""}},
                                   LssState::kWaiting,
                                   kNone},
                      ProtocolCase{"BitTiming125k",
                                   5,
                                   true,
                                   {{"13 00 04 00 00 00 00 00", "13 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5,
                                   125000},
                      ProtocolCase{"BitTiming1M",
                                   5,
                                   true,
                                   {{"13 00 00 00 00 00 00 00", "13 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5,
                                   1000000},
                      ProtocolCase{"BitTiming10k",
                                   5,
                                   true,
                                   {{"13 00 08 00 00 00 00 00", "13 00 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5,
                                   10000},
                      ProtocolCase{"BitTimingReservedIndex",
                                   5,
                                   true,
                                   {{"13 00 05 00 00 00 00 00", "13 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      ProtocolCase{"BitTimingAutomaticNotOffered",
                                   5,
                                   true,
                                   {{"13 00 09 00 00 00 00 00", "13 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      ProtocolCase{"BitTimingIndexBeyondTheTable",
                                   5,
                                   true,
                                   {{"13 00 0A 00 00 00 00 00", "13 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      ProtocolCase{"BitTimingOtherTable",
                                   5,
                                   true,
                                   {{"13 01 04 00 00 00 00 00", "13 01 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      ProtocolCase{"BitTimingIgnoredWhileWaiting",
                                   5,
                                   false,
                                   {{"13 00 04 00 00 00 00 00", ""}},
                                   LssState::kWaiting,
                                   5},
                      ProtocolCase{"ActivateWithItsDelay",
                                   5,
                                   true,
                                   {{"13 00 03 00 00 00 00 00", "13 00 00 00 00 00 00 00"},
                                    {"15 2C 01 00 00 00 00 00", ""}},
                                   LssState::kConfiguration,
                                   5,
                                   250000,
                                   false,
                                   300},
                      ProtocolCase{"ActivateIgnoredWhileWaiting",
                                   5,
                                   false,
                                   {{"15 64 00 00 00 00 00 00", ""}},
                                   LssState::kWaiting,
                                   5},
                      ProtocolCase{"UnknownSpecifierIgnored",
                                   5,
                                   true,
                                   {{"20 01 02 03 04 05 06 07", ""}},
                                   LssState::kConfiguration,
                                   5}),
    [](const auto& info) { return std::string(info.param.name); });

// Each inquiry is answered with its own specifier and the value in little-endian order, so
// revision 0x00010000 comes back as 00 00 01 00. In the unconfigured case 11 09 makes 9 the
// pending id, yet 0x5E still reports FF. The values can be read only in the configuration state.
INSTANTIATE_TEST_SUITE_P(
    Inquire, LssProtocol,
    ::testing::Values(ProtocolCase{"EveryValue",
                                   5,
                                   true,
                                   {{"5A 00 00 00 00 00 00 00", "5A 5C 0A 00 00 00 00 00"},
                                    {"5B 00 00 00 00 00 00 00", "5B 01 04 00 00 00 00 00"},
                                    {"5C 00 00 00 00 00 00 00", "5C 00 00 01 00 00 00 00"},
                                    {"5D 00 00 00 00 00 00 00", "5D 01 00 20 00 00 00 00"},
                                    {"5E 00 00 00 00 00 00 00", "5E 05 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   5},
                      // The active id, not the pending one.
                      ProtocolCase{"NodeIdOfAnUnconfiguredNode",
                                   kNone,
                                   true,
                                   {{"11 09 00 00 00 00 00 00", "11 00 00 00 00 00 00 00"},
                                    {"5E 00 00 00 00 00 00 00", "5E FF 00 00 00 00 00 00"}},
                                   LssState::kConfiguration,
                                   9},
                      ProtocolCase{
                          "IgnoredWhileWaiting",
                          5,
                          false,
                          {{"5A 00 00 00 00 00 00 00", ""}, {"5E 00 00 00 00 00 00 00", ""}},
                          LssState::kWaiting,
                          5}),
    [](const auto& info) { return std::string(info.param.name); });

// Identify remote slave: vendor, product, revision low/high, serial low/high.
std::vector<Step> Identify(const std::string& revision_low, const std::string& revision_high,
                           const std::string& serial_low, const std::string& serial_high,
                           const std::string& answer) {
    // Each request is one specifier byte, a four-byte value and three bytes of padding, eight in
    // all, so the arguments must be four bytes, least significant first. Vendor and product are
    // fixed to those of kIdentity, and only the last request can bring an answer, because the
    // slave has seen the whole range only then.
    return {{"46 5C 0A 00 00 00 00 00", ""},          {"47 01 04 00 00 00 00 00", ""},
            {"48 " + revision_low + " 00 00 00", ""}, {"49 " + revision_high + " 00 00 00", ""},
            {"4A " + serial_low + " 00 00 00", ""},   {"4B " + serial_high + " 00 00 00", answer}};
}

// Shared by identify remote slave and fastscan, which answer with the same specifier. It carries
// no identity, so equal answers from several slaves can merge on the bus.
const std::string kFound = "4F 00 00 00 00 00 00 00";

// The bounds are inclusive: the edge case sets low and high both to 0x00010000 and both to
// 0x00200001 and is still answered. A low serial of 0x00200002 is one above the slave's, and a
// high revision of FF FF 00 00 is 0x0000FFFF, one below its 0x00010000, so both stay silent.
// Skipping 0x46 to 0x49 also gives silence, even with the full serial range. None of these
// requests changes the state, and they are answered in both states. 0x4C is answered with 0x50
// only while the active id is kNone.
INSTANTIATE_TEST_SUITE_P(
    Identify, LssProtocol,
    ::testing::Values(
        ProtocolCase{"InsideTheRange", 5, false,
                     Identify("00 00 00 00", "FF FF FF FF", "00 00 00 00", "FF FF FF FF", kFound),
                     LssState::kWaiting, 5},
        ProtocolCase{"OnTheRangesEdges", 5, false,
                     Identify("00 00 01 00", "00 00 01 00", "01 00 20 00", "01 00 20 00", kFound),
                     LssState::kWaiting, 5},
        ProtocolCase{"AnsweredInConfigurationToo", 5, true,
                     Identify("00 00 00 00", "FF FF FF FF", "00 00 00 00", "FF FF FF FF", kFound),
                     LssState::kConfiguration, 5},
        ProtocolCase{"SerialBelowTheRange", 5, false,
                     Identify("00 00 00 00", "FF FF FF FF", "02 00 20 00", "FF FF FF FF", ""),
                     LssState::kWaiting, 5},
        ProtocolCase{"RevisionAboveTheRange", 5, false,
                     Identify("00 00 00 00", "FF FF 00 00", "00 00 00 00", "FF FF FF FF", ""),
                     LssState::kWaiting, 5},
        ProtocolCase{"OtherProduct",
                     5,
                     false,
                     {{"46 5C 0A 00 00 00 00 00", ""},
                      {"47 02 04 00 00 00 00 00", ""},
                      {"48 00 00 00 00 00 00 00", ""},
                      {"49 FF FF FF FF 00 00 00", ""},
                      {"4A 00 00 00 00 00 00 00", ""},
                      {"4B FF FF FF FF 00 00 00", ""}},
                     LssState::kWaiting,
                     5},
        ProtocolCase{"WithoutTheFirstRequests",
                     5,
                     false,
                     {{"4A 00 00 00 00 00 00 00", ""}, {"4B FF FF FF FF 00 00 00", ""}},
                     LssState::kWaiting,
                     5},
        ProtocolCase{"NonConfiguredAnswers",
                     kNone,
                     false,
                     {{"4C 00 00 00 00 00 00 00", "50 00 00 00 00 00 00 00"}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"NonConfiguredAnswersInConfiguration",
                     kNone,
                     true,
                     {{"4C 00 00 00 00 00 00 00", "50 00 00 00 00 00 00 00"}},
                     LssState::kConfiguration,
                     kNone},
        ProtocolCase{"NonConfiguredSilentWithAnId",
                     5,
                     false,
                     {{"4C 00 00 00 00 00 00 00", ""}},
                     LssState::kWaiting,
                     5}),
    [](const auto& info) { return std::string(info.param.name); });

// After the four value bytes come the bit, the field being scanned and the field to scan next. Bit
// 0x80 is the reset, which only a waiting slave without an id answers. Otherwise the slave
// compares bits 31 down to the given one: vendor 0x00000A5C matches 0 down to bit 12, differs at
// bit 11, and matches 0x00000800 there. A match at bit 0 with another next field moves it on,
// after which it ignores the old field, even for a value that would match. Confirming the serial
// with next 0 enters the configuration state.
INSTANTIATE_TEST_SUITE_P(
    Fastscan, LssProtocol,
    ::testing::Values(
        ProtocolCase{"ResetAnswered",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"ResetIgnoredWithAnId",
                     5,
                     false,
                     {{"51 00 00 00 00 80 00 00", ""}},
                     LssState::kWaiting,
                     5},
        ProtocolCase{"ResetIgnoredInConfiguration",
                     kNone,
                     true,
                     {{"51 00 00 00 00 80 00 00", ""}},
                     LssState::kConfiguration,
                     kNone},
        ProtocolCase{"StepWithoutReset",
                     kNone,
                     false,
                     {{"51 00 00 00 00 1F 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        // Vendor 0x00000A5C: bits 31..12 are 0, bit 11 is 1.
        ProtocolCase{"HighBitsMatch",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}, {"51 00 00 00 00 0C 00 00", kFound}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"BitDiffers",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}, {"51 00 00 00 00 0B 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"BitMatchesWithIt",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}, {"51 00 08 00 00 0B 00 00", kFound}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"BitCheckedBeyond31Ignored",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}, {"51 00 00 00 00 20 00 00", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"OtherFieldIgnored",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound}, {"51 00 00 00 00 1F 01 01", ""}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"ConfirmedVendorMovesOn",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound},
                      {"51 5C 0A 00 00 00 00 01", kFound},
                      {"51 00 00 00 00 1F 00 00", ""},
                      {"51 00 00 00 00 1F 01 01", kFound}},
                     LssState::kWaiting,
                     kNone},
        ProtocolCase{"SerialConfirmedEntersConfiguration",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound},
                      {"51 5C 0A 00 00 00 00 01", kFound},
                      {"51 01 04 00 00 00 01 02", kFound},
                      {"51 00 00 01 00 00 02 03", kFound},
                      {"51 01 00 20 00 00 03 00", kFound},
                      {"51 00 00 00 00 80 00 00", ""}},
                     LssState::kConfiguration,
                     kNone},
        ProtocolCase{"WrongSerialStaysWaiting",
                     kNone,
                     false,
                     {{"51 00 00 00 00 80 00 00", kFound},
                      {"51 5C 0A 00 00 00 00 01", kFound},
                      {"51 01 04 00 00 00 01 02", kFound},
                      {"51 00 00 01 00 00 02 03", kFound},
                      {"51 02 00 20 00 00 03 00", ""}},
                     LssState::kWaiting,
                     kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// Store configuration: the answer's error code for each outcome of the write, and what
// is written (the pending id and bit rate).
TEST(LssStoreConfiguration, ErrorCodesAndWhatIsStored) {
    struct Row {
        const char* name;
        // Two different failures are told apart here: no store function gives code 01, a store
        // that reports a media error gives code 02.
        std::optional<sim::LssStoreResult> result;  // none: no store at all
        const char* answer;
    };
    const Row rows[] = {
        {"stored", sim::LssStoreResult::kOk, "17 00 00 00 00 00 00 00"},
        {"no store", std::nullopt, "17 01 00 00 00 00 00 00"},
        {"media error", sim::LssStoreResult::kMediaError, "17 02 00 00 00 00 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim::LssSlave slave(kNone, std::nullopt);
        std::vector<sim::LssStoredSettings> stored;
        // Stays an empty std::function for the row without a result, and that emptiness is what
        // the slave sees as having no store.
        sim::LssSlave::StoreFunction store;
        if (row.result) {
            store = [&](const sim::LssIdentity&, const sim::LssStoredSettings& settings) {
                // Recorded before the result is returned, so the media error row also shows what
                // the slave tried to write.
                stored.push_back(settings);
                return *row.result;
            };
        }
        // The order matters: the slave must be in the configuration state before it accepts the id
        // 0x0C (12) and bit rate index 3 (250000). The answers are not looked at here; a refused
        // request would show up in the stored settings below.
        slave.Handle(Frame(0x7E5, "04 01 00 00 00 00 00 00"), kNone, kIdentity, store);
        slave.Handle(Frame(0x7E5, "11 0C 00 00 00 00 00 00"), kNone, kIdentity, store);
        slave.Handle(Frame(0x7E5, "13 00 03 00 00 00 00 00"), kNone, kIdentity, store);
        // Ignored while waiting: nothing is written.
        auto waiting =
            sim::LssSlave(kNone, std::nullopt)
                .Handle(Frame(0x7E5, "17 00 00 00 00 00 00 00"), kNone, kIdentity, store);
        // Sent to a second, still waiting slave that shares the same store function, so a wrongly
        // accepted request would appear in stored. Checking before the real request keeps the
        // count of one below unambiguous.
        EXPECT_FALSE(waiting.answer);
        EXPECT_TRUE(stored.empty());

        const auto outcome =
            slave.Handle(Frame(0x7E5, "17 00 00 00 00 00 00 00"), kNone, kIdentity, store);
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(*outcome.answer, Frame(0x7E4, row.answer));
        if (row.result) {
            // An assertion, because the element is read next. Exactly one write per request is
            // expected, also when the write reports an error.
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].node_id, 12);
            EXPECT_EQ(stored[0].bit_rate, 250000u);
        }
    }
}

// A fastscan as a master runs it over several slaves whose answers merge on the bus:
// one answer from any of them means "0", silence "1". It finds the lowest identity, and
// only that slave enters the configuration state.
TEST(LssFastscan, FindsOneSlaveAmongSeveral) {
    // Chosen so that the slaves part at different fields. The first two differ only in their
    // serial, and the third already in its product, while its revision and serial are lower than
    // theirs. If it still took part after the product field, the found revision would come out
    // wrong.
    const std::vector<sim::LssIdentity> identities = {
        {0x00000A5C, 0x00000401, 0x00010000, 0x00200003},
        {0x00000A5C, 0x00000401, 0x00010000, 0x00200001},
        {0x00000A5C, 0x00000402, 0x00000001, 0x00000007},
    };
    // Each slave has its own scan state and is paired by index with its entry in identities.
    std::vector<sim::LssSlave> slaves(identities.size(), sim::LssSlave(kNone, std::nullopt));
    // Stands in for the bus: sends one fastscan frame to every slave and returns whether at least
    // one answered. The id number is split by hand into four bytes, lowest first.
    auto request = [&](std::uint32_t id_number, std::uint8_t bit, std::uint8_t sub,
                       std::uint8_t next) {
        sim::CanFrame frame = sim::LssFrame(
            0x7E5, 0x51,
            {static_cast<std::uint8_t>(id_number), static_cast<std::uint8_t>(id_number >> 8),
             static_cast<std::uint8_t>(id_number >> 16), static_cast<std::uint8_t>(id_number >> 24),
             bit, sub, next});
        bool answered = false;
        for (std::size_t i = 0; i < slaves.size(); ++i) {
            // Handle must stay on the left of the ||. With answered first, the short circuit would
            // hide the frame from the remaining slaves once one had answered, and their scan
            // states would fall behind. The empty store is enough, since no store request is sent.
            answered = slaves[i].Handle(frame, kNone, identities[i], {}).answer || answered;
        }
        return answered;
    };
    // Without this reset the slaves ignore every scan step, and the silence would be read as a row
    // of ones.
    ASSERT_TRUE(request(0, 0x80, 0, 0));
    std::uint32_t found[4] = {};
    for (std::uint8_t sub = 0; sub < 4; ++sub) {
        std::uint32_t value = 0;
        // A signed counter, so that the loop can end below zero; an unsigned one would wrap round
        // and never stop.
        for (int bit = 31; bit >= 0; --bit) {
            // Asks with this bit still 0 and the higher bits as found. Any answer means some
            // remaining slave has a 0 there, which is kept, so the lowest value wins. With serials
            // 0x00200003 and 0x00200001, the second answers at bit 1 and the bit stays 0; at bit 0
            // neither matches 0x00200000, so it becomes 1. Passing sub as the next field too keeps
            // a match at bit 0 from moving slaves on before the value is confirmed.
            if (!request(value, static_cast<std::uint8_t>(bit), sub, sub)) {
                value |= std::uint32_t{1} << bit;
            }
        }
        // Runs 1, 2, 3 and then 0, and the wrap to 0 is what tells the slave that its serial was
        // the last field.
        const std::uint8_t next = static_cast<std::uint8_t>((sub + 1) % 4);
        // The confirming request repeats the whole value down to bit 0. Slaves that match move to
        // the next field; the others stay behind and ignore what follows. After product 0x00000401
        // the slave with 0x00000402 is out in this way. No answer here would mean that the value
        // belongs to no slave, so the scan stops.
        ASSERT_TRUE(request(value, 0, sub, next)) << "field " << int{sub};
        found[sub] = value;
    }
    EXPECT_EQ(found[0], 0x00000A5Cu);
    EXPECT_EQ(found[1], 0x00000401u);
    EXPECT_EQ(found[2], 0x00010000u);
    EXPECT_EQ(found[3], 0x00200001u);
    // This slave matched up to the serial and answered most of the scan, but only a full match of
    // the last field may change the state.
    EXPECT_EQ(slaves[0].State(), LssState::kWaiting);
    EXPECT_EQ(slaves[1].State(), LssState::kConfiguration);
    EXPECT_EQ(slaves[2].State(), LssState::kWaiting);
}

}  // namespace
