#!/usr/bin/env bash
# Glass to glass at 1080p, 60 and 30 fps, one controller and eight: builds
# bench_glass with the test fixtures, which its controllers come from, and
# runs it. The build type is Release (-O3) unless `--build-type
# RelWithDebInfo` (-O2 -g) comes first; each type has a build tree of its
# own. The build takes as many compile jobs as scripts/jobs finds room for
# (MAVU_JOBS sets the number). Further arguments go to the benchmark
# (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
TYPE=Release
if [ "${1:-}" = --build-type ]; then
  TYPE=${2:-}
  shift 2 || true
fi
case $TYPE in
  Release) DIR=build/bench-glass ;;
  RelWithDebInfo) DIR=build/bench-glass-relwithdebinfo ;;
  *) echo "bench/glass.sh: --build-type takes Release or RelWithDebInfo, not '$TYPE'" >&2; exit 2 ;;
esac
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE="$TYPE" -DMAVU_BENCH=ON -DMAVU_TESTS=ON \
  -DMAVU_HEAVY_JOBS="$(scripts/jobs release --heavy)" >/dev/null
cmake --build "$DIR" -j "$(scripts/jobs release)" --target bench_glass
echo "build type $TYPE"
"$DIR/bench/bench_glass" --benchmark_counters_tabular=true "$@"
