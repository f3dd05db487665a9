#include "tavikcan/cli/choices.h"

namespace tavikcan::cli {

namespace {

// The set rides on the option as a validator of this name that is never active: CLI11
// neither runs it nor shows its description in the help, but keeps it with the option
// for as long as the option lives. One value per line of the description.
constexpr const char* kChoicesValidator = "tavikcan-choices";

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : "\n") + value;
    }
    return text;
}

}  // namespace

CLI::Option* SetChoices(CLI::Option* option, std::vector<std::string> values) {
    CLI::Validator marker(Joined(values));
    marker.name(kChoicesValidator);
    marker.active(false);
    return option->check(std::move(marker));
}

std::vector<std::string> ChoicesOf(const CLI::Option& option) {
    // CLI11 looks validators up on a mutable option only; the lookup changes nothing.
    CLI::Option& lookup = const_cast<CLI::Option&>(option);
    const CLI::Validator* marker = nullptr;
    try {
        marker = lookup.get_validator(kChoicesValidator);
    } catch (const CLI::OptionNotFound&) {
        return {};
    }
    if (marker == nullptr || marker->get_name() != kChoicesValidator) {
        return {};  // an unnamed lookup falls back to the first validator
    }
    // An inactive validator hides its description; an active copy shows it.
    const std::string text = marker->active(true).get_description();
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        const std::size_t end = text.find('\n', start);
        values.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return values;
}

}  // namespace tavikcan::cli
