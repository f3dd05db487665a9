// The fault syntax (tavikcan/sim/fault.h): parsing, the canonical text and the help.
//
// The simulator cannot use the programs' number parsers (common/cli builds on the
// simulator, not the other way round), so the few forms a fault text takes are read here, by
// the same rule: counts and times decimal or 0x, codes and classes hexadecimal.

#include "tavikcan/sim/fault.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>

#include "tavikcan/sim/errors.h"

namespace tavikcan::sim {

namespace {

// Turns a fault text such as "silent=5,for=10" into a Fault and back into text. ParseFault cuts
// the text into items, looks the first one up in kKinds, asks SettingsOf which settings that kind
// takes and reads the others in one pass. Checks that need several settings together, or the value
// after the kind, come after that pass. Whatever breaks a rule leaves through Refuse as an
// exception, so a caller gets a complete Fault or none. ToString goes the other way and writes the
// settings in a fixed order, whatever order they were typed in.
constexpr std::int64_t kLongestDelayMs = 3'600'000;             // an hour
constexpr std::int64_t kLongestTimeMs = 366LL * 86'400 * 1000;  // a year
// A CANopen emergency has eight data bytes; the 16-bit code and the 8-bit register take three of
// them, which leaves five.
constexpr std::size_t kMostEmergencyBytes = 5;
// Equals 100 percent as Fixed reads it with four decimals: 100 x 10^4. A percentage read that way
// is already in parts per million and needs no conversion.
constexpr std::uint32_t kFullShare = 1'000'000;  // parts per million
constexpr std::uint32_t kLargestErrorClass = 0x1FFFFFFF;

struct KindName {
    FaultKind kind;
    const char* name;
};
// Serves both directions: ParseFault finds the kind by its name, KindText the name by its kind.
// The order here is also the order of the names in the "is no fault" message and in
// FaultKindWords. A new kind needs an entry here and its case in SettingsOf and ToString.
constexpr KindName kKinds[] = {
    {FaultKind::kSilent, "silent"},
    {FaultKind::kOffline, "offline"},
    {FaultKind::kNoSdo, "no-sdo"},
    {FaultKind::kNoHeartbeat, "no-heartbeat"},
    {FaultKind::kHeartbeatStops, "heartbeat-stops"},
    {FaultKind::kRefuseWrite, "refuse-write"},
    {FaultKind::kOperational, "operational"},
    {FaultKind::kIdentity, "identity"},
    {FaultKind::kDrop, "drop"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kEmergency, "emcy"},
    {FaultKind::kErrorFrame, "error"},
    {FaultKind::kBusOff, "busoff"},
    {FaultKind::kClear, "clear"},
};

// SocketCAN's error classes by the names an engineer would type.
struct ClassName {
    const char* name;
    std::uint32_t error_class;
};
// Each entry is a single bit. A combination has no name and must be given in hexadecimal: 44 is
// bus-off (40) together with controller (4).
constexpr ClassName kClasses[] = {
    {"tx-timeout", 0x001}, {"lost-arbitration", 0x002}, {"controller", 0x004},
    {"protocol", 0x008},   {"transceiver", 0x010},      {"no-ack", 0x020},
    {"bus-off", 0x040},    {"bus-error", 0x080},        {"restarted", 0x100},
};

// Falls back to "?" for a kind without an entry in kKinds, so the result is never null and
// ToString can build a string from it.
const char* KindText(FaultKind kind) {
    for (const KindName& entry : kKinds) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

// Callers rely on this not returning: they dereference an optional right after the check that
// calls it, with no return or else in between.
[[noreturn]] void Refuse(const std::string& message) {
    throw FaultSyntaxError(message);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller has to check IsHexDigit first. Setting bit 0x20 turns an upper-case letter into its
// lower-case form: 'B' (0x42) becomes 'b' (0x62) and yields 11.
unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// A bare "0x" does not count as prefixed, so it stays whole and Digits turns it down at the 'x'.
bool HasHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Digits of `base` into a value no larger than `max`; none for anything else.
std::optional<std::uint64_t> Digits(std::string_view digits, unsigned base, std::uint64_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const bool valid = base == 16 ? IsHexDigit(c) : (c >= '0' && c <= '9');
        if (!valid) {
            return std::nullopt;
        }
        const unsigned digit = HexValue(c);
        // Tests before multiplying, so the value cannot wrap. With max 1000 and base 10, after
        // "100" a further 0 passes (100 is not above 1000 / 10) and a further 1 does not (100 is
        // above 999 / 10, rounded down to 99). `max` must not be smaller than a digit, or the
        // subtraction would wrap.
        if (value > (max - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

// A count or id: decimal, or hexadecimal with 0x.
std::uint64_t Decimal(std::string_view text, std::uint64_t min, std::uint64_t max,
                      const std::string& what) {
    const bool hex = HasHexPrefix(text);
    // Read with the widest limit first, so that a number merely outside min..max gets the message
    // that names the range. One too large for 64 bits is reported as no number.
    const auto value = Digits(hex ? text.substr(2) : text, hex ? 16 : 10,
                              std::numeric_limits<std::uint64_t>::max());
    if (!value) {
        Refuse(what + " '" + std::string(text) + "' is no number");
    }
    if (*value < min || *value > max) {
        Refuse(what + " " + std::string(text) + " is out of range (" + std::to_string(min) + ".." +
               std::to_string(max) + ")");
    }
    return *value;
}

// A code or class: hexadecimal with or without 0x.
std::uint32_t Hexadecimal(std::string_view text, std::uint32_t min, std::uint32_t max,
                          const std::string& what) {
    // The prefix changes nothing here: "10" and "0x10" are both 16, whereas Decimal reads the
    // first as ten.
    const auto value = Digits(HasHexPrefix(text) ? text.substr(2) : text, 16,
                              std::numeric_limits<std::uint64_t>::max());
    if (!value) {
        Refuse(what + " '" + std::string(text) + "' is no hexadecimal number");
    }
    if (*value < min || *value > max) {
        // Room for the longest text: 18 characters up to the bracket, two numbers of at most 8
        // digits, two dots, the closing bracket and the terminating zero make 38.
        char range[48];
        std::snprintf(range, sizeof range, " is out of range (%X..%X)", min, max);
        Refuse(what + " " + std::string(text) + range);
    }
    return static_cast<std::uint32_t>(*value);
}

// Whole units, or a decimal fraction of at most `decimals` places, scaled by
// 10^decimals: "1.5" with 3 places is 1500. Hexadecimal with 0x for whole units.
std::optional<std::uint64_t> Fixed(std::string_view text, int decimals) {
    // Works in integers throughout, so decimal fractions are kept exactly, without floating-point
    // rounding.
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    // Limits the whole part so that multiplying it by `scale` still fits 64 bits.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max() / scale;
    if (HasHexPrefix(text)) {
        const auto value = Digits(text.substr(2), 16, max);
        return value ? std::optional<std::uint64_t>(*value * scale) : std::nullopt;
    }
    const std::size_t point = text.find('.');
    // Without a point, find returns npos and substr takes the whole text. A digit before the point
    // is required: "0.5" is read, ".5" is not.
    const auto whole = Digits(text.substr(0, point), 10, max);
    if (!whole) {
        return std::nullopt;
    }
    std::uint64_t value = *whole * scale;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        // Turns down "2." as well as more places than `decimals`; surplus digits are refused, not
        // rounded away.
        if (fraction.empty() || fraction.size() > static_cast<std::size_t>(decimals)) {
            return std::nullopt;
        }
        auto digits = Digits(fraction, 10, scale);
        if (!digits) {
            return std::nullopt;
        }
        // Pads the fraction with zeros to the full number of places: in "1.5" with 3 places the 5
        // becomes 500, and 1000 + 500 gives 1500. Without this step "1.5" would give 1005, the
        // same as "1.005".
        for (std::size_t i = fraction.size(); i < static_cast<std::size_t>(decimals); ++i) {
            *digits *= 10;
        }
        value += *digits;
    }
    return value;
}

// Seconds, a fraction down to a millisecond: "2", "1.5", "0.25".
std::chrono::milliseconds Seconds(std::string_view text, std::int64_t min_ms,
                                  const std::string& what) {
    const auto ms = Fixed(text, 3);
    if (!ms) {
        Refuse(what + " '" + std::string(text) +
               "' is no time in seconds (2, 1.5, 0.25: at most 3 decimals)");
    }
    // The lower limit decides about zero: callers passing 0 (after, after-start) accept "0", those
    // passing 1 (for, every) refuse it. The upper limit also ensures that the cast to a signed
    // count below fits.
    if (*ms < static_cast<std::uint64_t>(min_ms) ||
        *ms > static_cast<std::uint64_t>(kLongestTimeMs)) {
        // The message knows just two lower limits, 0 and 0.001 s; a caller with another min_ms
        // needs this text extended.
        Refuse(what + " " + std::string(text) + " s is out of range (" +
               (min_ms == 0 ? std::string("0") : std::string("0.001")) + " to " +
               std::to_string(kLongestTimeMs / 1000) + " s)");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
}

// The inverse of Seconds: 1500 ms becomes "1.5", 250 ms "0.25" and 2000 ms "2". Zeros are cut only
// when there is a fraction, so "10" keeps its zero, and the loop stops at the nonzero digit that
// such a fraction must contain.
std::string SecondsText(std::chrono::milliseconds time) {
    const std::int64_t ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (const std::int64_t fraction = ms % 1000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction));
        text += digits;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text;
}

// The inverse of the percentage reading in ParseFault: 250000 becomes "25%" and 5000 becomes
// "0.5%". The fraction is padded to four digits before its trailing zeros are cut, which keeps the
// place value: 500 gives ".0500" and so "0.05%".
std::string ShareText(std::uint32_t ppm) {
    // Percent with up to four decimals: ppm / 10000.
    std::string text = std::to_string(ppm / 10000);
    if (const std::uint32_t fraction = ppm % 10000; fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%04u", fraction);
        text += digits;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text + "%";
}

// `digits` is a minimum width filled with zeros, not a limit: 0x4 with 4 digits is "0004", 0x100
// with 1 digit is "100". No 0x is written, and Hexadecimal needs none to read it back.
std::string HexText(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// "01.02.03" or "010203": 1..5 bytes of two hex digits, dots between bytes allowed.
std::vector<std::uint8_t> DataBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    const auto bad = [&text]() {
        Refuse("data '" + std::string(text) +
               "' is not 1 to 5 bytes of two hex digits (01.02.03 or 010203)");
    };
    while (i < text.size()) {
        // Skips one dot, and only after a byte, so ".01" and "01..02" fail at the digit check
        // below, and "01." fails because nothing follows the dot. Both styles may be mixed:
        // "0102.03" is three bytes.
        if (!bytes.empty() && text[i] == '.') {
            ++i;
        }
        if (i + 2 > text.size() || !IsHexDigit(text[i]) || !IsHexDigit(text[i + 1])) {
            bad();
        }
        bytes.push_back(static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
        i += 2;
    }
    // An empty text never enters the loop and is refused here.
    if (bytes.empty() || bytes.size() > kMostEmergencyBytes) {
        bad();
    }
    return bytes;
}

std::uint32_t ErrorClass(std::string_view text) {
    for (const ClassName& entry : kClasses) {
        if (text == entry.name) {
            return entry.error_class;
        }
    }
    std::string names;
    for (const ClassName& entry : kClasses) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    // Decides which message a wrong text gets. What looks hexadecimal goes on to Hexadecimal,
    // which checks its range; a mistyped name gets the list of names instead.
    const bool hex = !text.empty() &&
                     std::all_of(text.begin(), text.end(), [](char c) { return IsHexDigit(c); });
    if (!hex && !HasHexPrefix(text)) {
        Refuse("error class '" + std::string(text) +
               "' is neither a hexadecimal class (4, 40) nor " + "one of " + names);
    }
    return Hexadecimal(text, 1, kLargestErrorClass, "error class");
}

// The items of a fault text: split at commas, each piece at blanks.
std::vector<std::string_view> Items(std::string_view text) {
    // The items are views into `text`, so its characters must outlive the result. Blanks around
    // '=' split an item: "silent = 5" gives three, and ParseFault then refuses the "=" as an
    // unknown setting.
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        bool any = false;
        std::size_t at = 0;
        while (at < piece.size()) {
            const std::size_t begin = piece.find_first_not_of(" \t", at);
            if (begin == std::string_view::npos) {
                break;
            }
            // For the last word of a piece find_first_of returns npos; the min turns that into the
            // end of the piece.
            const std::size_t end = std::min(piece.find_first_of(" \t", begin), piece.size());
            items.push_back(piece.substr(begin, end - begin));
            any = true;
            at = end;
        }
        // A piece without items is an error when a comma stands on either side of it. A text with
        // no comma and no items passes here and gets "no fault given" after the loop.
        if (!any && (comma != std::string_view::npos || start > 0)) {
            Refuse("an empty item (two commas in a row, or one at an end)");
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (items.empty()) {
        Refuse("no fault given");
    }
    return items;
}

// Says which keys ParseFault accepts for a kind. The flags decide and `names` is only shown in
// messages, so the two have to be changed together. SettingsOf fills the leading fields by
// position: a new field belongs at the end, or those initializers shift.
struct Settings {
    const char* names;  // for the message: "after, for, off"
    bool node = false;  // the kind's value is a node id
    bool after = true;
    bool duration = true;
    bool every = false;
    bool emergency = false;  // code, register, data
    bool manual = false;
    bool object = false;       // index, sub, abort
    bool after_start = false;  // after-start
    bool off = true;           // an event without repetition has nothing to end
    bool identity = false;     // device-type, vendor, product, revision, serial
};

// ParseFault uses this to admit a key and again to choose the field it sets. A further key also
// needs its own branch in that choice, whose last branch takes whatever is left as serial.
bool IsIdentityKey(const std::string& key) {
    return key == "device-type" || key == "vendor" || key == "product" || key == "revision" ||
           key == "serial";
}

// In the initializers the values after the names are node, after, duration, every, emergency and
// manual, in that order, and what is left out keeps its default. So {"after", true, true, false}
// takes a node and after, but no for.
Settings SettingsOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::kSilent:
        case FaultKind::kOffline:
        case FaultKind::kNoSdo:
        case FaultKind::kNoHeartbeat:
            return {"after, for, off", true};
        case FaultKind::kHeartbeatStops: {
            Settings settings{"after-start, after, for, off", true};
            settings.after_start = true;
            return settings;
        }
        case FaultKind::kRefuseWrite: {
            Settings settings{"index, sub, abort, after, for, off", true};
            settings.object = true;
            return settings;
        }
        case FaultKind::kOperational: {
            Settings settings{"after", true, true, false};
            settings.off = false;
            return settings;
        }
        case FaultKind::kIdentity: {
            Settings settings{"device-type, vendor, product, revision, serial, after", true, true,
                              false};
            settings.off = false;
            settings.identity = true;
            return settings;
        }
        case FaultKind::kDrop:
        case FaultKind::kDelay:
            return {"after, for, off"};
        case FaultKind::kEmergency:
            return {"code, register, data, after, every, for, off", true, true, true, true, true};
        case FaultKind::kErrorFrame:
            return {"after, every, for, off", false, true, true, true};
        case FaultKind::kBusOff:
            return {"after, for, manual, off", false, true, true, false, false, true};
        case FaultKind::kClear:
            break;
    }
    // This is the result for clear. `off` keeps its default of true here, but that lets nothing
    // through, because ParseFault refuses clear with any second item.
    return {"none", false, false, false};
}

}  // namespace

// The kind must be the first item; settings may follow in any order, each at most once. For
// example "emcy=6,code=8130,data=01.02" sets node 6, emcy_code 0x8130 and the data bytes 1 and 2,
// and leaves after, every and duration as a new Fault has them.
Fault ParseFault(std::string_view text) {
    const std::vector<std::string_view> items = Items(text);
    Fault fault;
    const std::string_view first = items[0];
    const std::size_t equals = first.find('=');
    const std::string_view kind_name = first.substr(0, equals);
    const KindName* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                        [&](const KindName& k) { return kind_name == k.name; });
    if (kind == std::end(kKinds)) {
        std::string names;
        for (const KindName& k : kKinds) {
            names += (names.empty() ? "" : ", ") + std::string(k.name);
        }
        Refuse("'" + std::string(kind_name) + "' is no fault (" + names + ")");
    }
    fault.kind = kind->kind;
    const std::string name = kind->name;
    const Settings settings = SettingsOf(fault.kind);
    // Stays unset for "drop" but holds an empty view for "drop=". The difference counts below:
    // clear and busoff refuse even a bare '='.
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
        value = first.substr(equals + 1);
    }

    std::set<std::string> seen;
    // A code of 0 is allowed, so emcy_code alone cannot tell whether one was given.
    bool has_code = false;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string_view item = items[i];
        const std::size_t eq = item.find('=');
        const std::string key(item.substr(0, eq));
        const std::string_view argument =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        const bool flag = key == "off" || key == "manual";
        // A misspelt key and a key that belongs to another kind fail alike, with a message listing
        // what this kind takes. Because this runs first, the chain below needs no checks of the
        // kind.
        const bool known =
            (key == "off" && settings.off) || (key == "manual" && settings.manual) ||
            ((key == "index" || key == "sub" || key == "abort") && settings.object) ||
            (key == "after-start" && settings.after_start) ||
            (IsIdentityKey(key) && settings.identity) || (key == "after" && settings.after) ||
            (key == "for" && settings.duration) || (key == "every" && settings.every) ||
            ((key == "code" || key == "register" || key == "data") && settings.emergency);
        if (!known) {
            Refuse("'" + std::string(item) + "' is no setting of " + name + " (" + settings.names +
                   ")");
        }
        if (!seen.insert(key).second) {
            Refuse("'" + key + "' is given twice");
        }
        // Passes when a flag has no '=' and any other key has one: "off" and "for=2" pass, "off=1"
        // and "for" do not. "for=" gets through with an empty argument, which the reader of the
        // value then refuses.
        if (flag != (eq == std::string_view::npos)) {
            Refuse(flag ? "'" + key + "' takes no value"
                        : "'" + key + "' needs a value (" + key + "=...)");
        }
        if (key == "off") {
            fault.off = true;
        } else if (key == "manual") {
            fault.manual_recovery = true;
        } else if (key == "after") {
            fault.after = Seconds(argument, 0, "after");
        } else if (key == "for") {
            fault.duration = Seconds(argument, 1, "for");
        } else if (key == "every") {
            fault.every = Seconds(argument, 1, "every");
        } else if (key == "code") {
            fault.emcy_code = static_cast<std::uint16_t>(Hexadecimal(argument, 0, 0xFFFF, "code"));
            has_code = true;
        } else if (key == "index") {
            fault.index = static_cast<std::uint16_t>(Hexadecimal(argument, 1, 0xFFFF, "index"));
        } else if (key == "sub") {
            fault.subindex = static_cast<std::uint8_t>(Hexadecimal(argument, 0, 0xFF, "sub"));
        } else if (key == "abort") {
            fault.abort_code = Hexadecimal(argument, 1, 0xFFFFFFFF, "abort code");
        } else if (IsIdentityKey(key)) {
            // Values, decimal or 0x, as --identity takes them.
            const auto value = static_cast<std::uint32_t>(Decimal(argument, 0, 0xFFFFFFFF, key));
            // The conditional expression yields the field itself, not a copy, so the one
            // assignment at its end writes the chosen field.
            DeviceIdentity& identity = fault.identity;
            (key == "device-type" ? identity.device_type
             : key == "vendor"    ? identity.vendor_id
             : key == "product"   ? identity.product_code
             : key == "revision"  ? identity.revision
                                  : identity.serial) = value;
        } else if (key == "after-start") {
            fault.after_start = Seconds(argument, 0, "after-start");
        } else if (key == "register") {
            fault.emcy_register =
                static_cast<std::uint8_t>(Hexadecimal(argument, 0, 0xFF, "register"));
        } else {
            // Only data is left at this point, since `known` has kept out keys without a branch
            // above.
            fault.emcy_data = DataBytes(argument);
        }
    }

    // Has to return before the value checks: clear has no node, so it would end in the branch that
    // demands a value.
    if (fault.kind == FaultKind::kClear) {
        if (value || items.size() > 1) {
            Refuse("clear ends every fault: it takes no value and no settings");
        }
        return fault;
    }
    if (fault.kind == FaultKind::kIdentity && fault.identity.Empty()) {
        Refuse(
            "identity needs a value to change (identity=5,vendor=0x1234: device-type, vendor, "
            "product, revision, serial)");
    }
    if (fault.kind == FaultKind::kRefuseWrite) {
        // The object names the refusal, to begin it and to end it.
        if (!seen.count("index")) {
            Refuse(std::string("refuse-write needs the object's index (refuse-write=5,index=1017") +
                   (fault.off ? ",off" : "") + ")");
        }
        if (fault.off && seen.count("abort")) {
            Refuse("refuse-write,off ends a refusal: it takes index and sub, no abort");
        }
        // `seen` holds index and off, plus sub if it was given, so 2 or 3 keys is the full set.
        // One more means a setting such as after or for.
        if (fault.off && seen.size() > (seen.count("sub") ? 3u : 2u)) {
            Refuse("off ends a fault: it takes no other settings (but index and sub)");
        }
    } else if (fault.off && (seen.size() > 1)) {
        // `off` itself is in `seen`, hence the limit of one key.
        Refuse("off ends a fault: it takes no other settings");
    }
    // Three cases follow. Kinds with a node need its id even with off, since "silent=5,off" must
    // say which node; busoff takes no value; drop, delay and error need one to begin and must have
    // none with off.
    if (settings.node) {
        if (!value || value->empty()) {
            Refuse(name + " needs a node id (" + name + "=5)");
        }
        fault.node = static_cast<std::uint8_t>(Decimal(*value, 1, 127, "node id"));
    } else if (fault.kind == FaultKind::kBusOff) {
        if (value) {
            Refuse("busoff takes no value (busoff, busoff,for=2, busoff,manual)");
        }
    } else if (!fault.off || value) {
        if (!value || value->empty()) {
            const char* example = fault.kind == FaultKind::kDrop    ? "drop=10 or drop=25%"
                                  : fault.kind == FaultKind::kDelay ? "delay=50 (ms)"
                                                                    : "error=4 or error=bus-off";
            Refuse(name + " needs a value (" + example + "; " + name + ",off ends it)");
        }
        if (fault.off) {
            Refuse(name + ",off takes no value");
        }
        if (fault.kind == FaultKind::kDrop) {
            // back() needs a non-empty value, which the check above ensures. With four decimals
            // "25%" gives 250000 and "0.5%" gives 5000.
            if (value->back() == '%') {
                const std::string_view number = value->substr(0, value->size() - 1);
                const auto share = Fixed(number, 4);
                // Fixed would accept a 0x number, so a hexadecimal percentage has to be excluded
                // here.
                if (!share || HasHexPrefix(number) || *share == 0 || *share > kFullShare) {
                    Refuse("drop share '" + std::string(*value) +
                           "' is not a percentage above 0 and at most 100 (25%, 0.5%)");
                }
                fault.drop_share_ppm = static_cast<std::uint32_t>(*share);
            } else {
                fault.drop_count =
                    Decimal(*value, 1, std::numeric_limits<std::uint32_t>::max(), "drop count");
            }
        } else if (fault.kind == FaultKind::kDelay) {
            fault.delay =
                std::chrono::milliseconds(Decimal(*value, 1, kLongestDelayMs, "delay (ms)"));
        } else {
            fault.error_class = ErrorClass(*value);
        }
    }
    if (fault.kind == FaultKind::kEmergency && !fault.off && !has_code) {
        Refuse("emcy needs the error code (emcy=5,code=8130)");
    }
    // settings.every is true for emcy and error. So "error=4,for=5" is refused, while
    // "error=4,every=1,for=5" is accepted.
    if (fault.duration && settings.every && !fault.every) {
        Refuse("for limits a repetition: " + name + " takes it only with every");
    }
    if (fault.duration && fault.manual_recovery) {
        Refuse("busoff takes for (recovers then) or manual (waits for the host), not both");
    }
    return fault;
}

// Settings at their neutral value are left out, so a text with "after=0" and one without after
// give the same result. A silent fault of node 5 with a duration of 10000 ms becomes
// "silent=5,for=10".
std::string ToString(const Fault& fault) {
    std::string text = KindText(fault.kind);
    switch (fault.kind) {
        case FaultKind::kSilent:
        case FaultKind::kOffline:
        case FaultKind::kNoSdo:
        case FaultKind::kEmergency:
        case FaultKind::kNoHeartbeat:
        case FaultKind::kHeartbeatStops:
        case FaultKind::kRefuseWrite:
        case FaultKind::kOperational:
        case FaultKind::kIdentity:
            text += "=" + std::to_string(fault.node);
            break;
        case FaultKind::kDrop:
            if (!fault.off) {
                // A share of 0 means that the fault goes by count. ParseFault refuses a zero share
                // and fills only one of the two fields.
                text += "=" + (fault.drop_share_ppm != 0 ? ShareText(fault.drop_share_ppm)
                                                         : std::to_string(fault.drop_count));
            }
            break;
        case FaultKind::kDelay:
            if (!fault.off) {
                text += "=" + std::to_string(fault.delay.count());
            }
            break;
        case FaultKind::kErrorFrame:
            if (!fault.off) {
                text += "=" + HexText(fault.error_class, 1);
            }
            break;
        case FaultKind::kBusOff:
        case FaultKind::kClear:
            break;
    }
    if (fault.kind == FaultKind::kEmergency && !fault.off) {
        text += ",code=" + HexText(fault.emcy_code, 4);
        // Tests whether a register is present, not whether it is zero: an explicit register=0 is
        // written as "00".
        if (fault.emcy_register) {
            text += ",register=" + HexText(*fault.emcy_register, 2);
        }
        if (!fault.emcy_data.empty()) {
            text += ",data=";
            for (std::size_t i = 0; i < fault.emcy_data.size(); ++i) {
                text += (i > 0 ? "." : "") + HexText(fault.emcy_data[i], 2);
            }
        }
    }
    if (fault.kind == FaultKind::kRefuseWrite) {
        text += ",index=" + HexText(fault.index, 4);
        // Without a sub the refusal covers every sub of the object, while sub 0 is a single one,
        // so a zero has to be written too.
        if (fault.subindex) {
            text += ",sub=" + HexText(*fault.subindex, 1);
        }
        // An abort must stay out of an off text, because ParseFault refuses the two together.
        if (!fault.off && fault.abort_code != kDefaultRefusalAbort) {
            text += ",abort=" + HexText(fault.abort_code, 8);
        }
    }
    if (fault.kind == FaultKind::kIdentity) {
        text += "," + ToString(fault.identity);
    }
    if (fault.kind == FaultKind::kHeartbeatStops && fault.after_start.count() > 0) {
        text += ",after-start=" + SecondsText(fault.after_start);
    }
    if (fault.after.count() > 0) {
        text += ",after=" + SecondsText(fault.after);
    }
    if (fault.every) {
        text += ",every=" + SecondsText(*fault.every);
    }
    if (fault.duration) {
        text += ",for=" + SecondsText(*fault.duration);
    }
    if (fault.manual_recovery) {
        text += ",manual";
    }
    if (fault.off) {
        text += ",off";
    }
    return text;
}

// The '=' marks a kind that takes a value: "silent=" but "busoff". The two exceptions are the
// kinds that ParseFault refuses a value, so a new kind of that sort has to be added here too.
std::vector<std::string> FaultKindWords() {
    std::vector<std::string> words;
    for (const KindName& entry : kKinds) {
        const bool valueless = entry.kind == FaultKind::kBusOff || entry.kind == FaultKind::kClear;
        words.push_back(std::string(entry.name) + (valueless ? "" : "="));
    }
    return words;
}

// Nothing ties this text to kKinds, SettingsOf or the limits above, so a change to the syntax has
// to be repeated here by hand. The adjacent literals form one string, which ends without a line
// break.
std::string FaultSyntaxHelp() {
    return "A fault is a kind, perhaps with a value, then settings, separated by commas or\n"
           "blanks:\n"
           "  silent=N       node N sends no frame at all; it hears and acts as before\n"
           "  offline=N      node N is unplugged: hears and sends nothing; back, it boots\n"
           "  no-sdo=N       node N answers no SDO request; heartbeats and PDOs go on\n"
           "  drop=COUNT     the next COUNT frames vanish before anybody receives them\n"
           "  drop=SHARE%    that share of the frames vanishes, evenly spread (25%: every\n"
           "                 fourth frame)\n"
           "  delay=MS       every frame reaches the bus MS ms late, in its order\n"
           "  emcy=N,code=C[,register=R][,data=B.B..]\n"
           "                 node N sends the emergency C, with the error register R\n"
           "                 (default: its own) and up to 5 data bytes\n"
           "  error=CLASS    an error frame of CLASS to every client (hexadecimal, or\n"
           "                 tx-timeout, lost-arbitration, controller, protocol,\n"
           "                 transceiver, no-ack, bus-off, bus-error, restarted)\n"
           "  busoff         the bridge's controller goes bus-off (clients get error class\n"
           "                 40) and the bus carries nothing until it recovers (class 100):\n"
           "                 after 128 x 11 recessive bits, after for=S, or with manual\n"
           "                 when the host asks (busoff,off, or a bridge reset)\n"
           "  clear          every fault ends; what is scheduled is cancelled\n"
           "  no-heartbeat=N node N sends no heartbeat and no boot-up message; it answers\n"
           "                 SDO (a boot master fails at E)\n"
           "  heartbeat-stops=N[,after-start=S]\n"
           "                 node N's heartbeat stops S seconds (default 0) after each NMT\n"
           "                 start; SDO goes on; a reset brings it back until the next start\n"
           "  refuse-write=N,index=I[,sub=S][,abort=A]\n"
           "                 node N answers SDO writes to I (sub S; none: every sub) with\n"
           "                 the abort A (default 08000020; a boot master fails at J)\n"
           "  operational=N  node N goes operational by itself (no NMT command)\n"
           "  identity=N,KEY=VALUE..\n"
           "                 node N says it is another device from now on (a swap): keys\n"
           "                 device-type, vendor, product, revision, serial\n"
           "Settings: after=S begins it S seconds later; for=S ends it S seconds after it\n"
           "began; every=S repeats emcy and error (with for=S ending the repetition); off\n"
           "ends a fault (silent=5,off, drop,off, busoff,off, refuse-write=5,index=1017,off).\n"
           "Node ids, counts and times are decimal, seconds with up to 3 decimals; codes,\n"
           "registers, classes, data, indexes and subs are hexadecimal.\n"
           "Examples: silent=5,for=10  drop=25%,after=2  emcy=6,code=8130,data=01.02\n"
           "          busoff,for=1  error=bus-error,every=0.5,for=5";
}

}  // namespace tavikcan::sim
