#!/usr/bin/env bash
# The agent's idle cost: builds mavu-agent and bench_agent_idle in Release
# (with the test fixtures, which the benchmark's fake servers come from) and
# runs the one-minute measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
cmake -S . -B build/bench-idle -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVU_BENCH=ON -DMAVU_TESTS=ON >/dev/null
cmake --build build/bench-idle -j "$(scripts/jobs release)" --target mavu-agent bench_agent_idle
MAVU_AGENT_BIN="$PWD/build/bench-idle/apps/mavu-agent/mavu-agent" \
  build/bench-idle/bench/bench_agent_idle --benchmark_counters_tabular=true
