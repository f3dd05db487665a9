// Where two EDS models differ in what a file says (the device, the commissioning, every
// object, sub-object and kept key and section), for the writer's round trips: the tests
// and the fuzz harness. Left out: line numbers, warnings and the origin, which belong to
// the text rather than to the model, and CompactSubObj, since the writer gives a compact
// array's sub-objects sections of their own.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tavikcan/eds/eds_file.h"

namespace tavikcan::eds::test {

// The place as an EDS section name: 0x1018 gives "[1018]", and with sub-index 1 "[1018sub1]". The
// default -1 stands for the object itself, since 0 is a real sub-index.
inline std::string Where(std::uint16_t index, int subindex = -1) {
    // The longest text, four digits of index and eight of sub-index, needs 18 bytes with its
    // terminator.
    char text[32];
    if (subindex < 0) {
        std::snprintf(text, sizeof text, "[%04X]", index);
    } else {
        std::snprintf(text, sizeof text, "[%04Xsub%X]", index, subindex);
    }
    return text;
}

// The quotes tell a value that is present but empty, shown as '', from one that is absent, shown
// as none.
inline std::string Shown(const std::optional<ValueText>& value) {
    return value ? "'" + value->text + "'" : "none";
}

// Compares by position, so the order of the keys counts: X=1, Y=2 against Y=2, X=1 is reported as
// "kept key X=1, then Y=2".
inline std::optional<std::string> KeysDiffer(const std::string& where,
                                             const std::vector<KeyText>& a,
                                             const std::vector<KeyText>& b) {
    // Must come before the loop, which indexes both lists by the length of `a`.
    if (a.size() != b.size()) {
        return where + ": " + std::to_string(a.size()) + " kept keys, then " +
               std::to_string(b.size());
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].value != b[i].value) {
            return where + ": kept key " + a[i].name + "=" + a[i].value + ", then " + b[i].name +
                   "=" + b[i].value;
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> EntriesDiffer(const SubObject& a, const SubObject& b) {
    const std::string where = Where(a.index, a.subindex);
    // Compares the text as written rather than the number it means, so 0x10 and 16 count as
    // different.
    auto value = [&](const char* key, const std::optional<ValueText>& x,
                     const std::optional<ValueText>& y) -> std::optional<std::string> {
        // Once both are known to be present or both absent, a set `x` means that `y` can be read
        // as well.
        if (x.has_value() != y.has_value() || (x && x->text != y->text)) {
            return where + " " + key + ": " + Shown(x) + ", then " + Shown(y);
        }
        return std::nullopt;
    };
    // Checked first, because every later message names the place by the address of `a` alone.
    if (a.index != b.index || a.subindex != b.subindex) {
        return where + ": address";
    }
    if (a.parameter_name != b.parameter_name) {
        return where + " ParameterName: '" + a.parameter_name + "', then '" + b.parameter_name +
               "'";
    }
    // One message covers the three fields, so it tells where to look but not which of them
    // changed.
    if (a.data_type != b.data_type || a.access != b.access || a.pdo_mapping != b.pdo_mapping) {
        return where + ": DataType, AccessType or PDOMapping";
    }
    // All four comparisons are made while the list is built; the loop then returns the first
    // difference in this order.
    for (auto difference : {value("DefaultValue", a.default_value, b.default_value),
                            value("ParameterValue", a.parameter_value, b.parameter_value),
                            value("LowLimit", a.low_limit, b.low_limit),
                            value("HighLimit", a.high_limit, b.high_limit)}) {
        if (difference) {
            return difference;
        }
    }
    // The kept keys come last, so a difference in a known field is reported ahead of them.
    return KeysDiffer(where, a.other_keys, b.other_keys);
}

// The first difference between `a` and `b`, in words; nullopt when they say the same.
inline std::optional<std::string> ModelsDiffer(const EdsFile& a, const EdsFile& b) {
    const DeviceInfo& x = a.device_info;
    const DeviceInfo& y = b.device_info;
    // The fields are compared together and reported only by section; the kept keys that follow
    // name the exact key.
    if (x.vendor_name != y.vendor_name || x.vendor_number != y.vendor_number ||
        x.product_name != y.product_name || x.product_number != y.product_number ||
        x.revision_number != y.revision_number || x.order_code != y.order_code) {
        return std::string("[DeviceInfo]");
    }
    if (auto keys = KeysDiffer("[DeviceInfo]", x.other_keys, y.other_keys)) {
        return keys;
    }
    // Makes it safe to read the section of `b` below after testing only that of `a`.
    if (a.commissioning.has_value() != b.commissioning.has_value()) {
        return std::string("[DeviceComissioning] there, then not, or the other way");
    }
    if (a.commissioning) {
        const DeviceCommissioning& c = *a.commissioning;
        const DeviceCommissioning& d = *b.commissioning;
        if (c.node_id != d.node_id || c.node_name != d.node_name || c.baud_rate != d.baud_rate) {
            return std::string("[DeviceComissioning]");
        }
        if (auto keys = KeysDiffer("[DeviceComissioning]", c.other_keys, d.other_keys)) {
            return keys;
        }
    }
    if (a.other_sections.size() != b.other_sections.size()) {
        return std::to_string(a.other_sections.size()) + " other sections, then " +
               std::to_string(b.other_sections.size());
    }
    // Sections are paired by position, so the same sections in another order are a difference,
    // reported at the first pair whose names disagree.
    for (std::size_t i = 0; i < a.other_sections.size(); ++i) {
        const SectionText& s = a.other_sections[i];
        const SectionText& t = b.other_sections[i];
        if (s.name != t.name) {
            return "section [" + s.name + "], then [" + t.name + "]";
        }
        if (auto keys = KeysDiffer("[" + s.name + "]", s.keys, t.keys)) {
            return keys;
        }
    }
    // The loop below tests only the iterator of `a` for its end; equal counts keep the one of `b`
    // from running past its own.
    if (a.objects.size() != b.objects.size()) {
        return std::to_string(a.objects.size()) + " objects, then " +
               std::to_string(b.objects.size());
    }
    for (auto i = a.objects.begin(), j = b.objects.begin(); i != a.objects.end(); ++i, ++j) {
        const Object& o = i->second;
        const Object& p = j->second;
        const std::string where = Where(o.index);
        // Both the key an object is stored under and the index it carries itself must agree.
        if (i->first != j->first || o.index != p.index) {
            return where + ", then " + Where(p.index);
        }
        if (o.parameter_name != p.parameter_name || o.object_type != p.object_type) {
            return where + ": ParameterName or ObjectType";
        }
        // Checked before the sub-objects, so a difference in the object's own keys hides any
        // further down.
        if (auto keys = KeysDiffer(where, o.other_keys, p.other_keys)) {
            return keys;
        }
        // The same rule as for the objects: equal counts first, then both containers are walked in
        // step.
        if (o.subs.size() != p.subs.size()) {
            return where + ": " + std::to_string(o.subs.size()) + " sub-objects, then " +
                   std::to_string(p.subs.size());
        }
        for (auto s = o.subs.begin(), t = p.subs.begin(); s != o.subs.end(); ++s, ++t) {
            // Only the keys are compared here; the index and sub-index stored in the entry itself
            // are left to EntriesDiffer.
            if (s->first != t->first) {
                return where + ": sub-index " + std::to_string(s->first) + ", then " +
                       std::to_string(t->first);
            }
            if (auto entry = EntriesDiffer(s->second, t->second)) {
                return entry;
            }
        }
    }
    // Reached only when every comparison above found the two sides equal, since each difference
    // returns at once.
    return std::nullopt;
}

}  // namespace tavikcan::eds::test
