// `tavikcan web` in a build without cpp-httplib (a MinGW cross build): the command is
// listed, and says that this build has no web server rather than being unknown.
#include "command.h"
#include "errors.h"

namespace tavikcan::tool {

namespace {

class AbsentWebCommand final : public Command {
  public:
    AbsentWebCommand() : Command("web", "the bus in a browser (not in this build)") {}
    JsonOutput JsonMode() const override { return JsonOutput::kNone; }
    void Define(CLI::App& app, cli::HelpFormatter&) override { app.allow_extras(); }
    int Run(const CommonOptions&) override {
        throw ToolError(kExitUsage,
                        "`tavikcan web` is not in this build: it was built without cpp-httplib "
                        "(libcpp-httplib-dev)");
    }
};

}  // namespace

std::unique_ptr<Command> MakeWebCommand() {
    return std::make_unique<AbsentWebCommand>();
}

}  // namespace tavikcan::tool
