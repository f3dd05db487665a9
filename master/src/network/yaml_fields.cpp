/*
 * Turns yaml-cpp nodes into checked values and refuses everything else with the line and full key
 * at hand. MapEntries and ListEntries split a container into Field entries that carry their own
 * place, CheckKnown then tests an entry's key, and the scalar readers take the entry's value.
 * Numbers, times and booleans go through PlainScalar, which rejects quoted or tagged input before
 * the text is parsed. Each refusal leaves as a FieldRefusal exception, so code after a Refuse call
 * can rely on the condition it tested. No state is kept between calls.
 */
#include "network/yaml_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "network/key_suggestion.h"

namespace Tavik::Metrology::Can::TavikCan::Master::network {

namespace {

// Anchors merged into anchors: real files merge one or two levels deep.
constexpr int kMaxMergeDepth = 8;
// The keys one mapping may collect through its merges. An anchor merged many times at
// each of several levels would otherwise cost the product of those counts.
constexpr std::size_t kMaxMergedKeys = 10'000;

std::size_t LineOf(const YAML::Node& node, std::size_t fallback) {
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? static_cast<std::size_t>(mark.line) + 1 : fallback;
}

// Words for refusals. yaml-cpp tags a quoted scalar "!" and a plain one "?", which is how the two
// are told apart here and in PlainScalar.
std::string KindOf(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map:
            return "a mapping";
        case YAML::NodeType::Sequence:
            return "a list";
        case YAML::NodeType::Null:
            return "no value";
        default:
            return node.Tag() == "!" ? "a quoted text" : "a text";
    }
}

// The scalar of a field that must be a plain (unquoted, untagged) scalar: a number or a
// boolean. `what` names what belongs there.
const std::string& PlainScalar(const Field& field, const char* what) {
    // The returned reference points into the node's own storage, so the field must outlive it.
    const YAML::Node& node = field.value;
    if (node.IsNull()) {
        field.Refuse(std::string("has no value (") + what + " belongs here)");
    }
    if (!node.IsScalar()) {
        field.Refuse("is " + KindOf(node) + ", not " + what);
    }
    if (node.Tag() == "!") {
        field.Refuse("is a quoted text, not " + std::string(what) + " (write it without quotes)");
    }
    // What is left here is an explicit tag such as `!!int 5`; an untagged plain scalar carries
    // "?".
    if (node.Tag() != "?") {
        field.Refuse("has the tag '" + node.Tag() + "': write " + what + " plainly");
    }
    return node.Scalar();
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a decimal or 0x number; `negative` tells a "-5" apart from text that is
// no number at all.
std::uint64_t ParseNumber(const Field& field, const std::string& text, const char* unit,
                          bool& negative) {
    // The view is shortened step by step while `text` stays whole, so refusals can quote what the
    // file says.
    std::string_view digits = text;
    negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    int base = 10;
    // The size test leaves a bare "0x" in base 10, where the x fails the digit check. "0x1F4"
    // becomes "1F4" in base 16, which is 500.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Runs before from_chars, which would stop at the first foreign character and still report
    // success for "12ab". A lone "-" has no digits left and is refused here too.
    const bool allDigits =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](char c) {
            return base == 16 ? IsHexDigit(c) : IsDigit(c);
        });
    if (!allDigits) {
        field.Refuse("'" + text + "' is no whole number (decimal, or hexadecimal with 0x)");
    }
    // A single "0" passes, "010" does not; after 0x, leading zeros are harmless because the base
    // is explicit.
    if (base == 10 && digits.size() > 1 && digits.front() == '0') {
        field.Refuse("'" + text +
                     "' has a leading 0, which YAML 1.1 reads as octal: write it in decimal "
                     "without the 0, or in hexadecimal with 0x");
    }
    // Comes after the digit check, so "-5" is called negative while "-x" is called no number. "-0"
    // is refused as well.
    if (negative) {
        field.Refuse("'" + text + "' is negative: " + (unit ? "a time" : "this number") +
                     " cannot be");
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // With digits only, overflow is the failure left: 18446744073709551615 still fits, one more
    // does not.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        field.Refuse("'" + text + "' is out of range (larger than 64 bits)");
    }
    return value;
}

std::string WithUnit(std::uint64_t value, const char* unit) {
    return std::to_string(value) + (unit ? std::string(" ") + unit : std::string());
}

// Common path of Unsigned and Time. Both limits are inclusive, and a null `unit` selects the
// wording for a plain number instead of a time.
std::uint64_t Bounded(const Field& field, std::uint64_t min, std::uint64_t max, const char* unit) {
    bool negative = false;
    const std::string& text = PlainScalar(field, unit ? "a time" : "a number");
    const std::uint64_t value = ParseNumber(field, text, unit, negative);
    if (value < min) {
        field.Refuse("'" + text + "' is out of range (at least " + WithUnit(min, unit) + ")");
    }
    if (value > max) {
        field.Refuse("'" + text + "' is out of range (at most " + WithUnit(max, unit) + ")");
    }
    return value;
}

// Appends the entries of one mapping to `out`: its own keys in file order, then the merged keys it
// lacks. Calls itself for each merged anchor with depth + 1, while `budget` is one counter shared
// by the whole recursion.
void Collect(const Field& map, int depth, std::size_t& budget, std::vector<Field>& out) {
    if (map.value.IsNull()) {
        return;  // `master:` with nothing after it: every key at its default
    }
    if (!map.value.IsMap()) {
        map.Refuse("is " + KindOf(map.value) + ", not a mapping of keys");
    }
    std::map<std::string, std::size_t> lines;  // explicit keys: their lines
    std::vector<Field> merged;
    for (const auto& pair : map.value) {
        // Copies: yaml-cpp's iterator hands out its pairs as temporaries.
        const YAML::Node key = pair.first;
        const std::size_t line = LineOf(key, map.line);
        if (!key.IsScalar()) {
            throw FieldRefusal(line, map.key,
                               "has a key that is " + KindOf(key) + ": keys are plain text");
        }
        // Each key visited at each level costs one, the `<<` keys and later overridden ones
        // included, so 10,000 keys pass and the next one is refused.
        if (budget == 0) {
            throw FieldRefusal(
                line, map.key,
                "merges more than " + std::to_string(kMaxMergedKeys) + " keys through its anchors");
        }
        --budget;
        const std::string& name = key.Scalar();
        Field entry{pair.second, map.Child(name), line, key};
        // Only a plain `<<` merges; a quoted "<<" has the tag "!" and stays an ordinary key.
        if (name == "<<" && key.Tag() == "?") {
            // The outermost mapping has depth 0, so a `<<` is followed at depths 0 to 7 and
            // refused at 8. This also bounds the recursion.
            if (depth >= kMaxMergeDepth) {
                entry.Refuse("merges nest more than " + std::to_string(kMaxMergeDepth) +
                             " anchors deep");
            }
            // One anchor and a list of anchors become the same list, in file order, which later
            // decides which anchor wins.
            std::vector<YAML::Node> sources;
            if (entry.value.IsSequence()) {
                for (const YAML::Node& source : entry.value) {
                    sources.push_back(source);
                }
            } else {
                sources.push_back(entry.value);
            }
            for (const YAML::Node& source : sources) {
                // Stricter than the check at the top of Collect: a null source is refused here
                // instead of counting as an empty mapping.
                if (!source.IsMap()) {
                    entry.Refuse("merges " + KindOf(source) +
                                 ": `<<` takes a mapping (an anchor such as *defaults) or a "
                                 "list of them");
                }
                // Every key of the anchor, placed as the key of this mapping.
                Field anchor{source, map.key, LineOf(source, line)};
                std::vector<Field> keys;
                Collect(anchor, depth + 1, budget, keys);
                for (Field& merge : keys) {
                    merged.push_back(std::move(merge));
                }
            }
            // The merge key itself is no entry, and skipping the duplicate check below lets a
            // mapping hold several `<<` keys.
            continue;
        }
        // Compares the scalar text alone, so a quoted and a plain spelling of one key count as the
        // same key.
        if (const auto first = lines.find(name); first != lines.end()) {
            entry.Refuse("is given twice (first on line " + std::to_string(first->second) + ")");
        }
        lines.emplace(name, line);
        out.push_back(std::move(entry));
    }
    // Merged keys fill what the mapping leaves out; of several anchors, the first wins.
    for (Field& entry : merged) {
        // With own key a, first anchor {a, b} and second anchor {b, c}, the result is the
        // mapping's a, the first anchor's b and the second's c. The emplace fails for a name
        // already taken, whether by an own key or by an earlier anchor.
        const std::string name(entry.Leaf());
        if (lines.emplace(name, entry.line).second) {
            out.push_back(std::move(entry));
        }
    }
}

}  // namespace

void Field::Refuse(const std::string& reason) const {
    throw FieldRefusal(line, key, reason);
}

// The top level has an empty key, so its entries get no leading dot.
std::string Field::Child(std::string_view name) const {
    if (key.empty()) {
        return std::string(name);
    }
    if (!name.empty() && name.front() == '[') {
        return key + std::string(name);
    }
    return key + "." + std::string(name);
}

std::vector<Field> MapEntries(const Field& map) {
    std::vector<Field> entries;
    // A fresh allowance for each call; nested mappings read by later calls do not share it.
    std::size_t budget = kMaxMergedKeys;
    Collect(map, 0, budget, entries);
    return entries;
}

// Unlike MapEntries, a null value is refused here, not read as empty.
std::vector<Field> ListEntries(const Field& list) {
    if (!list.value.IsSequence()) {
        list.Refuse("is " + KindOf(list.value) + ", not a list");
    }
    std::vector<Field> entries;
    std::size_t position = 0;
    for (const YAML::Node& item : list.value) {
        // Positions count from 0. The entry's `name` stays a null node, which is why Leaf gives an
        // empty view for it.
        entries.push_back(
            Field{item, list.Child("[" + std::to_string(position) + "]"), LineOf(item, list.line)});
        ++position;
    }
    return entries;
}

// The view points into the key node's storage and must not outlive it.
std::string_view Field::Leaf() const {
    return name.IsScalar() ? std::string_view(name.Scalar()) : std::string_view();
}

void CheckKnown(const Field& entry, const std::vector<std::string_view>& known) {
    const std::string_view name = entry.Leaf();
    if (std::find(known.begin(), known.end(), name) != known.end()) {
        return;
    }
    // An empty result means no suggestion; the refusal then lists all known keys instead.
    const std::string nearest = NearestKey(name, known);
    if (!nearest.empty()) {
        entry.Refuse("unknown key (did you mean `" + nearest + "`?)");
    }
    std::string list;
    for (const std::string_view key : known) {
        list += (list.empty() ? "" : ", ") + std::string(key);
    }
    entry.Refuse("unknown key (known here: " + list + ")");
}

std::uint64_t Unsigned(const Field& field, std::uint64_t min, std::uint64_t max) {
    return Bounded(field, min, max, nullptr);
}

std::uint64_t Time(const Field& field, std::uint64_t max, const char* unit, std::uint64_t min) {
    return Bounded(field, min, max, unit);
}

// Accepts 1 to 100 inclusive, exponents too: "1e2" is 100.
double PositiveReal(const Field& field) {
    const std::string& text = PlainScalar(field, "a number");
    // from_chars also reads "inf" and "nan", which this character test keeps out. NaN would slip
    // through the range check below, since both comparisons are false for it.
    const bool decimal = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return IsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    });
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!decimal || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        field.Refuse("'" + text + "' is no number (a decimal such as 3 or 2.5)");
    }
    if (value < 1.0 || value > 100.0) {
        field.Refuse("'" + text + "' is out of range (1 to 100)");
    }
    return value;
}

// Matches whole spellings only, so "tRUE", "y" and "1" are refused.
bool Boolean(const Field& field) {
    const std::string& text = PlainScalar(field, "true or false");
    static constexpr std::string_view kTrue[] = {"true", "True", "TRUE", "yes", "Yes",
                                                 "YES",  "on",   "On",   "ON"};
    static constexpr std::string_view kFalse[] = {"false", "False", "FALSE", "no", "No",
                                                  "NO",    "off",   "Off",   "OFF"};
    if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
        return true;
    }
    if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
        return false;
    }
    field.Refuse("'" + text + "' is neither true nor false");
}

// Makes no tag check, unlike PlainScalar: 500 and a quoted "500" both give the text 500.
std::string Text(const Field& field) {
    const YAML::Node& node = field.value;
    if (node.IsNull()) {
        field.Refuse("has no value (a text belongs here)");
    }
    if (!node.IsScalar()) {
        field.Refuse("is " + KindOf(node) + ", not a text");
    }
    return node.Scalar();
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master::network
