#include "tavikcan/cli/choices.h"

#include <sstream>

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
    // An inactive validator hides its description; an active copy shows it.
    std::istringstream text(marker->active(true).get_description());
    std::vector<std::string> values;
    for (std::string value; std::getline(text, value);) {
        values.push_back(value);
    }
    return values;
}

}  // namespace tavikcan::cli
