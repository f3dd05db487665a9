// The fault syntax of --fault and `< fault >`: what each form means, its canonical
// text, and the refusals in words.

#include <gtest/gtest.h>

#include "tavikcan/sim/errors.h"
#include "tavikcan/sim/fault.h"

namespace sim_test {
namespace {

namespace sim = tavikcan::sim;
using namespace std::chrono_literals;
using sim::FaultKind;

// Table-driven: a row's text is parsed, printed and compared with the canonical column, then the
// printed text is parsed again. Printing follows a fixed order of settings whatever order was
// typed: "emcy=5,data=0102030405,code=ff00" comes back as "emcy=5,code=FF00,data=01.02.03.04.05".
TEST(FaultSyntax, FormsAndTheirCanonicalText) {
    struct Case {
        const char* text;
        // Compared as a whole string, so digits, case and padding count. Node ids and delays print
        // in decimal (0x7F gives 127, 0x10 gives 16), emergency codes as bare upper-case hex, a
        // register with two digits (3 gives 03), identity values as 0x and eight digits.
        const char* canonical;
    };
    // Rows with equal columns pin text that is canonical already and must pass through unchanged;
    // the others pin a conversion. An error class given by name prints as its hex number, and an
    // abort code of 0x08000020 is left out of the text.
    const Case cases[] = {
        {"silent=5", "silent=5"},
        {"silent=0x7F,for=10", "silent=127,for=10"},
        {"offline=6 after=1.5", "offline=6,after=1.5"},  // blanks separate like commas
        {"no-sdo=6, for=0.25", "no-sdo=6,for=0.25"},
        {"drop=10", "drop=10"},
        {"drop=25%,after=2,for=3", "drop=25%,after=2,for=3"},
        {"drop=0.0001%", "drop=0.0001%"},
        {"drop=100%", "drop=100%"},
        {"drop,off", "drop,off"},
        {"delay=50", "delay=50"},
        {"delay=0x10,for=1", "delay=16,for=1"},
        {"emcy=5,code=8130", "emcy=5,code=8130"},
        {"emcy=5,code=0x2310,register=3,data=01.2a.03",
         "emcy=5,code=2310,register=03,data=01.2A.03"},
        {"emcy=5,data=0102030405,code=ff00", "emcy=5,code=FF00,data=01.02.03.04.05"},
        {"emcy=7,code=1000,every=0.5,for=2", "emcy=7,code=1000,every=0.5,for=2"},
        {"error=4", "error=4"},
        {"error=bus-off", "error=40"},
        {"error=0x100,every=1", "error=100,every=1"},
        {"error,off", "error,off"},
        {"busoff", "busoff"},
        {"busoff,for=2.5", "busoff,for=2.5"},
        {"busoff,manual,after=1", "busoff,after=1,manual"},
        {"busoff,off", "busoff,off"},
        {"silent=5,off", "silent=5,off"},
        {"clear", "clear"},
        {"no-heartbeat=5", "no-heartbeat=5"},
        {"no-heartbeat=5,after=1,for=2", "no-heartbeat=5,after=1,for=2"},
        {"heartbeat-stops=6", "heartbeat-stops=6"},
        {"heartbeat-stops=6,after-start=1.5", "heartbeat-stops=6,after-start=1.5"},
        {"heartbeat-stops=6,off", "heartbeat-stops=6,off"},
        {"refuse-write=5,index=1017", "refuse-write=5,index=1017"},
        {"refuse-write=5,index=0x1017,sub=0,abort=0x08000020", "refuse-write=5,index=1017,sub=0"},
        {"refuse-write=5,abort=6010002,index=1a00,sub=1f,for=3",
         "refuse-write=5,index=1A00,sub=1F,abort=06010002,for=3"},
        {"refuse-write=5,index=1017,sub=0,off", "refuse-write=5,index=1017,sub=0,off"},
        {"operational=7", "operational=7"},
        {"operational=7,after=0.5", "operational=7,after=0.5"},
        {"identity=5,vendor=0x1234,serial=7", "identity=5,vendor=0x00001234,serial=0x00000007"},
        {"identity=5,after=1,device-type=1", "identity=5,device-type=0x00000001,after=1"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the loop would otherwise report the same source line
        // for whichever row failed.
        SCOPED_TRACE(c.text);
        // Declared outside the macro below, which runs its statement in a block of its own,
        // because the two checks after it need the value.
        sim::Fault fault;
        // Fatal on purpose: if parsing throws, the checks below would look at a fault that was
        // never filled in. The rows after it are then not run.
        ASSERT_NO_THROW(fault = sim::ParseFault(c.text));
        EXPECT_EQ(sim::ToString(fault), c.canonical);
        // The round trip shows that the canonical text loses nothing the comparison looks at. For
        // "refuse-write=5,index=1017,sub=0" the second parse has to bring back the abort code that
        // printing left out.
        EXPECT_EQ(sim::ParseFault(sim::ToString(fault)), fault);
    }
}

// Looks at the parsed fields directly, which the round trip cannot replace: a parser and a printer
// that mixed up the same two fields would still agree with each other.
TEST(FaultSyntax, ValuesLandWhereTheyBelong) {
    // Bases differ within one text: the node id is decimal, while code, register and data are hex
    // even without 0x, so register=11 must arrive as 0x11, which is 17.
    const sim::Fault emcy = sim::ParseFault("emcy=5,code=8130,register=11,data=01.02,after=0.5");
    EXPECT_EQ(emcy.kind, FaultKind::kEmergency);
    EXPECT_EQ(emcy.node, 5);
    EXPECT_EQ(emcy.emcy_code, 0x8130);
    EXPECT_EQ(emcy.emcy_register, 0x11);
    // Holds just the two bytes given; the list is not padded to the five bytes that data may have.
    EXPECT_EQ(emcy.emcy_data, (std::vector<std::uint8_t>{0x01, 0x02}));
    // Times are given in seconds and kept in milliseconds: 0.5 becomes 500.
    EXPECT_EQ(emcy.after, 500ms);

    const sim::Fault share = sim::ParseFault("drop=12.5%");
    // A share is kept in parts per million, 10000 for one percent: 12.5 * 10000 = 125000. The
    // smallest step, 0.0001%, is therefore 1.
    EXPECT_EQ(share.drop_share_ppm, 125000u);
    // Zero marks the count as not given; it cannot be confused with a real count, since drop=0 is
    // refused.
    EXPECT_EQ(share.drop_count, 0u);
    EXPECT_EQ(sim::ParseFault("drop=3").drop_count, 3u);
    // Unlike after and for, delay is a whole number of milliseconds, not seconds.
    EXPECT_EQ(sim::ParseFault("delay=250").delay, 250ms);
    EXPECT_EQ(sim::ParseFault("error=no-ack").error_class, 0x20u);
    // The shortest time the syntax accepts.
    EXPECT_EQ(sim::ParseFault("busoff,for=0.001").duration, 1ms);
    EXPECT_TRUE(sim::ParseFault("busoff,manual").manual_recovery);

    // The abort code differs from the default in its last digit, so a parser that ignored the
    // setting would fail here. Leading zeros may be missing: 8000021 is read as 0x08000021.
    const sim::Fault refusal = sim::ParseFault("refuse-write=5,index=1017,sub=0,abort=8000021");
    EXPECT_EQ(refusal.kind, FaultKind::kRefuseWrite);
    EXPECT_EQ(refusal.node, 5);
    EXPECT_EQ(refusal.index, 0x1017);
    // A given subindex 0 must stay distinct from no subindex at all, which is checked further
    // down.
    EXPECT_EQ(refusal.subindex, 0);
    EXPECT_EQ(refusal.abort_code, 0x08000021u);
    const sim::Fault whole = sim::ParseFault("refuse-write=5,index=1F80");
    EXPECT_FALSE(whole.subindex);  // every subindex of the index
    EXPECT_EQ(whole.abort_code, sim::kDefaultRefusalAbort);
    EXPECT_EQ(sim::ParseFault("heartbeat-stops=6,after-start=2").after_start, 2s);
    EXPECT_EQ(sim::ParseFault("heartbeat-stops=6").after_start, 0ms);
    // The loop has no trace, so the text is added to the message to tell which kind failed.
    for (const char* text :
         {"no-heartbeat=5", "heartbeat-stops=5", "refuse-write=5,index=1017", "operational=5"}) {
        EXPECT_TRUE(sim::IsNodeFault(sim::ParseFault(text).kind)) << text;
    }
}

// A row passes only if parsing throws FaultSyntaxError and the message contains the row's words.
TEST(FaultSyntax, RefusalsSayWhatIsWrong) {
    struct Case {
        const char* text;
        // A fragment, not the full message, so a row can hold just the part that matters to it.
        const char* message;
    };
    // Many rows sit just outside a limit: node 0 and 128, code 10000, error class 20000000. The
    // rows that quote the list of kinds or of a kind's settings must change whenever such a list
    // does.
    const Case cases[] = {
        {"", "no fault given"},
        {"  ", "no fault given"},
        {"silent=5,,for=1", "an empty item"},
        {"silent=5,", "an empty item"},
        {"shout=5",
         "'shout' is no fault (silent, offline, no-sdo, no-heartbeat, heartbeat-stops, "
         "refuse-write, operational, identity, drop, delay, emcy, error, busoff, clear)"},
        {"silent", "silent needs a node id (silent=5)"},
        {"silent=x", "node id 'x' is no number"},
        {"silent=128", "node id 128 is out of range (1..127)"},
        {"silent=0", "node id 0 is out of range (1..127)"},
        {"silent=5,code=1", "'code=1' is no setting of silent (after, for, off)"},
        {"silent=5,for=1,for=2", "'for' is given twice"},
        {"silent=5,for", "'for' needs a value (for=...)"},
        {"silent=5,off=1", "'off' takes no value"},
        {"silent=5,off,for=1", "off ends a fault: it takes no other settings"},
        {"silent=5,for=0", "for 0 s is out of range (0.001 to 31622400 s)"},
        {"silent=5,for=1.2345", "for '1.2345' is no time in seconds"},
        {"silent=5,after=-1", "after '-1' is no time in seconds"},
        {"drop", "drop needs a value (drop=10 or drop=25%; drop,off ends it)"},
        {"drop=0", "drop count 0 is out of range"},
        {"drop=0%", "drop share '0%' is not a percentage above 0 and at most 100"},
        {"drop=100.5%", "drop share '100.5%'"},
        {"drop=1.23456%", "drop share '1.23456%'"},
        {"drop=ten", "drop count 'ten' is no number"},
        {"drop=5,off", "drop,off takes no value"},
        {"delay=0", "delay (ms) 0 is out of range (1..3600000)"},
        {"delay=1.5", "delay (ms) '1.5' is no number"},
        {"emcy=5", "emcy needs the error code (emcy=5,code=8130)"},
        {"emcy=5,code=10000", "code 10000 is out of range (0..FFFF)"},
        {"emcy=5,code=12g4", "code '12g4' is no hexadecimal number"},
        {"emcy=5,code=1000,data=010203040506", "data '010203040506' is not 1 to 5 bytes"},
        {"emcy=5,code=1000,data=1.2", "data '1.2' is not 1 to 5 bytes"},
        {"emcy=5,code=1000,for=2", "for limits a repetition: emcy takes it only with every"},
        {"emcy=5,code=1000,register=100", "register 100 is out of range (0..FF)"},
        {"error", "error needs a value"},
        {"error=loud", "error class 'loud' is neither a hexadecimal class (4, 40) nor one of"},
        {"error=0", "error class 0 is out of range (1..1FFFFFFF)"},
        {"error=20000000", "error class 20000000 is out of range (1..1FFFFFFF)"},
        {"busoff=1", "busoff takes no value"},
        {"busoff,for=1,manual",
         "busoff takes for (recovers then) or manual (waits for the host), not both"},
        {"busoff,every=1", "'every=1' is no setting of busoff (after, for, manual, off)"},
        {"silent=5,manual", "'manual' is no setting of silent"},
        {"clear,after=1", "'after=1' is no setting of clear"},
        {"clear=1", "clear ends every fault: it takes no value and no settings"},
        {"no-heartbeat", "no-heartbeat needs a node id (no-heartbeat=5)"},
        {"no-heartbeat=5,after-start=1", "'after-start=1' is no setting of no-heartbeat"},
        {"heartbeat-stops=5,after-start=x", "after-start 'x' is no time in seconds"},
        {"heartbeat-stops=5,index=1017", "'index=1017' is no setting of heartbeat-stops"},
        {"refuse-write=5", "refuse-write needs the object's index (refuse-write=5,index=1017)"},
        {"refuse-write=5,off",
         "refuse-write needs the object's index (refuse-write=5,index=1017,off)"},
        {"refuse-write=5,index=10000", "index 10000 is out of range (1..FFFF)"},
        {"refuse-write=5,index=0", "index 0 is out of range (1..FFFF)"},
        {"refuse-write=5,index=1017,sub=100", "sub 100 is out of range (0..FF)"},
        {"refuse-write=5,index=1017,abort=0", "abort code 0 is out of range (1..FFFFFFFF)"},
        {"refuse-write=5,index=1017,abort=x", "abort code 'x' is no hexadecimal number"},
        {"refuse-write=5,index=1017,abort=1,off",
         "refuse-write,off ends a refusal: it takes index and sub, no abort"},
        {"refuse-write=5,index=1017,for=1,off", "off ends a fault: it takes no other settings"},
        {"refuse-write=5,index=1017,every=1", "'every=1' is no setting of refuse-write"},
        {"operational=5,for=1", "'for=1' is no setting of operational (after)"},
        {"operational=5,off", "'off' is no setting of operational (after)"},
        {"operational", "operational needs a node id (operational=5)"},
        {"identity=5", "identity needs a value to change (identity=5,vendor=0x1234"},
        {"identity=5,vendor=0x100000000", "vendor 0x100000000 is out of range (0..4294967295)"},
        {"identity=5,serial=1,serial=2", "'serial' is given twice"},
        {"identity=5,off",
         "'off' is no setting of identity (device-type, vendor, product, "
         "revision, serial, after)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Caught by hand rather than with EXPECT_THROW because the message has to be examined too.
        try {
            sim::ParseFault(c.text);
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const sim::FaultSyntaxError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace sim_test
