#!/usr/bin/env bash
# Builds the project and runs the demo: the library against the embedded simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
if [ -x build/default/bin/tavikcan ]; then
    exec build/default/bin/tavikcan demo "$@"
fi
exec build/default/bin/tavikcan-hello "$@"
