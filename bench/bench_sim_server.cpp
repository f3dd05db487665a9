// The separate simulator process of the end-to-end figures: the simulator with the
// benchmark's bus (bench_bus.h) and, on a second loopback port, the replay service
// that answers replayed frames (frame_replay.h), so that the library and the bare
// TCP ping-pong it is measured against talk to the same process.
//
//   tavikcan_bench_sim_server EDS [--nodes N]
//
// Prints "bridge PORT replay PORT bus NAME nodes N" on one line once both listen, then
// serves until standard input ends (the runner closes it) or the process is ended.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "bench_bus.h"
#include "frame_replay.h"
#include "loopback_socket.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s EDS [--nodes N]\n", argv[0]);
        return 2;
    }
    std::size_t nodes = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--nodes" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value < 1 || value > 100) {
                std::fprintf(stderr, "%s: --nodes takes 1..100, not \"%s\"\n", argv[0], argv[i]);
                return 2;
            }
            nodes = value;
        } else {
            std::fprintf(stderr, "%s: unknown argument \"%s\"\n", argv[0], arg.c_str());
            return 2;
        }
    }
    try {
        tavikcan::sim::Simulator simulator(tavikcan_bench::BenchSimulatorOptions());
        tavikcan_bench::AddBenchNode(simulator, argv[1]);
        simulator.Start();
        const std::size_t present = tavikcan_bench::EnsureOperationalNodes(simulator, nodes);

        tavikcan_bench::LoopbackSocket listener = tavikcan_bench::LoopbackSocket::Listen();
        if (!listener.Valid()) {
            std::fprintf(stderr, "%s: no loopback port for the replay service\n", argv[0]);
            return 1;
        }
        // One replay client at a time, each until it closes.
        std::thread replay([&listener] {
            for (;;) {
                tavikcan_bench::LoopbackSocket connection = listener.Accept();
                if (!connection.Valid()) {
                    return;
                }
                tavikcan_bench::ServeRemoteConversation(connection);
            }
        });
        std::printf("bridge %u replay %u bus %s nodes %zu\n", simulator.Port(), listener.Port(),
                    simulator.Options().bus_name.c_str(), present);
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        // The replay thread may be blocked in Accept or serving a client: it ends with
        // the process rather than racing a Close of its listener.
        replay.detach();
        simulator.Stop();
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
