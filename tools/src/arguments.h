// Command-line parsing: options (`--name value`, `--name=value`, flags) and positional
// arguments, checked against the options one subcommand accepts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavikcan::tool {

// A command line the tool cannot run: unknown option, missing value, bad number.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    const char* name;       // without the leading "--"
    const char* valueName;  // null for a flag
    const char* help;
};

class ParsedArguments {
  public:
    std::vector<std::string> positionals;

    bool Has(const std::string& name) const { return options_.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // Every value given for a repeatable option, in order.
    std::vector<std::string> Values(const std::string& name) const;
    void Add(const std::string& name, std::string value) {
        options_[name].push_back(std::move(value));
    }

  private:
    std::map<std::string, std::vector<std::string>> options_;
};

// Splits `args` into options and positionals. "--" ends the options; "-h" is "--help".
ParsedArguments ParseArguments(std::span<const std::string> args,
                               std::span<const OptionSpec> optionSpecs);

// Numbers of the command line. Decimal unless `hex`; "0x" is accepted either way.
// UsageError names `what` when the text is no number or lies outside [min, max].
std::int64_t ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                          const std::string& what, bool hex = false);
std::uint64_t ParseUnsigned(const std::string& text, std::uint64_t max, const std::string& what,
                            bool hex = false);

}  // namespace tavikcan::tool
