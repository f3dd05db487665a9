// tavikcan: the command-line host of the client library. `tavikcan demo` shows the
// library at work against the embedded simulator; the other commands work against any
// bridge.
#include <string>
#include <vector>

#include "program.h"

int main(int argc, char** argv) {
    return tavikcan::tool::Main(std::vector<std::string>(argv + 1, argv + argc));
}
