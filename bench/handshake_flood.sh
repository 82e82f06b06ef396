#!/usr/bin/env bash
# The agent under floods of unauthenticated datagrams: builds mavu-agent and
# bench_handshake_flood in RelWithDebInfo, as distributions build (with the
# test fixtures, which craft the Initials and run the fake servers), and runs
# the measurements (about ten minutes), among them the attacks on admission
# with controllers beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
cmake -S . -B build/bench-flood -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAVU_BENCH=ON -DMAVU_TESTS=ON \
  -DMAVU_HEAVY_JOBS="$(scripts/jobs release --heavy)" >/dev/null
cmake --build build/bench-flood -j "$(scripts/jobs release)" --target mavu-agent bench_handshake_flood
MAVU_AGENT_BIN="$PWD/build/bench-flood/apps/mavu-agent/mavu-agent" \
  build/bench-flood/bench/bench_handshake_flood --benchmark_counters_tabular=true "$@"
