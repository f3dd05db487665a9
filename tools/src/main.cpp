// tavikcan: the command-line host of the client library. `tavikcan demo` shows the
// library at work against the embedded simulator; the other commands work against any
// bridge.
#include "program.h"
#include "tavikcan/cli/system_text.h"

int main(int argc, char** argv) {
    tavikcan::cli::UseUtf8Console();
    return tavikcan::tool::Main(tavikcan::cli::Utf8Arguments(argc, argv));
}
