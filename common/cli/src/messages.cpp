/*
 * Writes whole lines to stderr under one process-wide lock, so that lines from several threads do
 * not mix; the error and warning forms add their prefix and go through the same function.
 */
#include "tavikcan/cli/messages.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tavikcan::cli {

namespace {
std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void PrintErrorLine(std::string_view line) {
    // The newline is joined on before the lock is taken, so a single write carries the complete
    // line.
    std::string whole(line);
    whole += '\n';
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

void PrintError(std::string_view program, std::string_view text) {
    PrintErrorLine(std::string(program) + ": error: " + std::string(text));
}

void PrintWarning(std::string_view program, std::string_view text) {
    PrintErrorLine(std::string(program) + ": warning: " + std::string(text));
}

}  // namespace tavikcan::cli
