// The DCF writer (common/eds eds_writer.h) and the value texts it writes (value.h
// FormatValue), as `tavikcan dcf save` uses them: a model read from any text, with values
// a node might hold, is written and read back.
//
// The input: one byte N, then N bytes the "node" holds, then the text of an EDS file. Each
// entry of a basic type takes its value from those bytes in turn (a fixed-size type its
// size, a string or domain as many as the next byte says, cut at the end); a value that
// FormatValue writes becomes the entry's ParameterValue.
//
// Checked: every model the reader makes is written (no EdsWriteError); the text reads back
// without a warning to the same model (eds_model_diff.h); writing that again gives the same
// text; every ParameterValue given reads back, for any node id, to exactly the node's
// bytes; a value FormatValue refuses says why.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "eds_model_diff.h"
#include "tavikcan/eds/data_type.h"
#include "tavikcan/eds/eds_reader.h"
#include "tavikcan/eds/eds_writer.h"
#include "tavikcan/eds/value.h"

namespace {

using namespace tavikcan::eds;

void Check(bool condition, const std::string& what = "") {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what.c_str());
        std::abort();
    }
}

// The node's bytes, handed out in turn.
class Values {
  public:
    explicit Values(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::vector<std::uint8_t> Next(std::uint16_t type) {
        std::size_t size = FixedSize(type);
        if (size == 0) {
            size = Take(1).empty() ? 0 : bytes_[at_ - 1] % 24;
        }
        const auto value = Take(size);
        return {value.begin(), value.end()};
    }

  private:
    std::span<const std::uint8_t> Take(std::size_t size) {
        size = std::min(size, bytes_.size() - at_);
        const auto taken = bytes_.subspan(at_, size);
        at_ += size;
        return taken;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t pool = std::min<std::size_t>(data[0], size - 1);
    Values values(std::span(data + 1, pool));
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + pool), size - 1 - pool);
    EdsFile model;
    try {
        model = ParseEdsText(text, "'fuzz input'");
    } catch (const EdsError&) {
        return 0;
    }
    std::vector<std::pair<const SubObject*, std::vector<std::uint8_t>>> given;
    for (auto& [index, object] : model.objects) {
        for (auto& [subindex, entry] : object.subs) {
            if (!IsKnownType(entry.data_type)) {
                continue;
            }
            std::vector<std::uint8_t> bytes = values.Next(entry.data_type);
            const FormattedValue formatted = FormatValue(entry.data_type, bytes);
            if (!formatted.text) {
                Check(!formatted.refusal.empty());
                continue;
            }
            entry.parameter_value = ValueText{*formatted.text, 0};
            given.emplace_back(&entry, std::move(bytes));
        }
    }

    const std::string written = WriteEdsText(model);  // EdsWriteError: a finding
    const EdsFile back = ParseEdsText(written, "'written'");
    Check(back.warnings.Empty(), back.warnings.Empty() ? "" : back.warnings.Lines().front());
    const auto difference = tavikcan::eds::test::ModelsDiffer(model, back);
    Check(!difference, difference.value_or(""));
    Check(WriteEdsText(back) == written, "written again, the text changes");
    for (const auto& [entry, bytes] : given) {
        const SubObject* read = back.Find(entry->index, entry->subindex);
        Check(read != nullptr && read->parameter_value.has_value());
        for (const std::uint8_t node : {1, 127}) {
            const auto encoded = EncodeValue(read->data_type, read->parameter_value->text, node);
            Check(encoded && *encoded == bytes);
        }
    }
    return 0;
}
