/*
 * Adapts parsers that throw into validators and wraps option registration, so option text is
 * checked while CLI11 parses. The validators discard the parsed value, so code that needs the
 * number or time has to convert the text itself.
 */
#include "tavikcan/cli/options.h"

namespace tavikcan::cli {

CLI::Validator Checked(std::function<void(const std::string&)> check, std::string description) {
    return CLI::Validator(
        [check = std::move(check)](std::string& text) -> std::string {
            // CLI11 reads an empty result as accepted and other text as the error to show.
            // Exceptions other than UsageError pass through.
            try {
                check(text);
                return {};
            } catch (const UsageError& e) {
                return e.what();
            }
        },
        std::move(description));
}

CLI::Validator IntegerIn(std::int64_t min, std::int64_t max) {
    return Checked([min, max](const std::string& text) { ParseInteger(text, min, max, "value"); });
}

CLI::Validator HexIntegerIn(std::int64_t min, std::int64_t max) {
    return Checked(
        [min, max](const std::string& text) { ParseInteger(text, min, max, "value", true); });
}

CLI::Validator TimeIn(TimeUnit unit, std::chrono::milliseconds min, std::chrono::milliseconds max) {
    return Checked(
        [unit, min, max](const std::string& text) { ParseTime(text, unit, min, max, "value"); });
}

CLI::Option* AddRepeatable(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                           const std::string& valueName, const std::string& help) {
    // `target` is captured by reference and must outlive parsing. One value per occurrence keeps a
    // following positional from being swallowed; TakeAll gathers repeats in order.
    return app
        .add_option_function<std::vector<std::string>>(
            name, [&target](const std::vector<std::string>& values) { target = values; }, help)
        ->type_name(valueName)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option* AddFlag(CLI::App& app, const std::string& name, bool& target,
                     const std::string& help) {
    // Without this, CLI11 would accept a value on the flag, as in "--flag=false".
    return app.add_flag(name, target, help)->disable_flag_override();
}

}  // namespace tavikcan::cli
