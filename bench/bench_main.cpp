// Entry point of the benchmark executables: takes --smoke off the command line and
// hands the rest to Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"

int main(int argc, char** argv) {
    std::vector<char*> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            tavikcan_bench::SetSmoke(true);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
