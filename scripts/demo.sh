#!/usr/bin/env bash
# Builds what the demo needs and runs it: the library against the embedded simulator.
# The first run configures the build (build/default) and compiles for a few minutes,
# with CMake's and Ninja's progress on the terminal; later runs rebuild what changed.
# CMAKE_BUILD_PARALLEL_LEVEL=N limits the compile jobs (Ninja's default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ ! -f build/default/build.ninja ]; then
    echo "== Configuring build/default"
    cmake --preset default
fi
# The tool (it embeds the simulator library), the client library and the open driver
# that the tool loads: nothing else of the project.
echo "== Building the tavikcan tool, the library, the open driver and the simulator"
cmake --build --preset default --target tavikcan-tool tavikcan TavikCANOpen tavikcan_sim
echo "== build/default/bin/tavikcan demo"
exec build/default/bin/tavikcan demo "$@"
