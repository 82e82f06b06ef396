#!/usr/bin/env bash
# Glass to glass at 1080p30 (one controller, then eight): builds bench_glass in
# Release with the test fixtures, which its controllers come from, and runs it.
# Extra arguments go to the benchmark (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
cmake -S . -B build/bench-glass -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVU_BENCH=ON -DMAVU_TESTS=ON >/dev/null
cmake --build build/bench-glass -j "${MAVU_JOBS:-4}" --target bench_glass
build/bench-glass/bench/bench_glass --benchmark_counters_tabular=true "$@"
