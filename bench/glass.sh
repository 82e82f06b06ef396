#!/usr/bin/env bash
# Glass to glass at 1080p, 60 and 30 fps, one controller and eight: builds
# bench_glass in Release with the test fixtures, which its controllers come
# from, and runs it. The build takes as many compile jobs as scripts/jobs
# finds room for (MAVU_JOBS sets the number). Extra arguments go to the
# benchmark (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
cmake -S . -B build/bench-glass -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVU_BENCH=ON -DMAVU_TESTS=ON \
  -DMAVU_HEAVY_JOBS="$(scripts/jobs release --heavy)" >/dev/null
cmake --build build/bench-glass -j "$(scripts/jobs release)" --target bench_glass
build/bench-glass/bench/bench_glass --benchmark_counters_tabular=true "$@"
