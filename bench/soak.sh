#!/usr/bin/env bash
# The soak: the real agent with N controllers over a lossy, delayed link for
# M minutes, then a minute with nobody, then 100 connect/disconnect cycles,
# then crowds of connections that never authenticate (bench/bench_soak.cpp
# says what is measured). Builds mavu-agent and bench_soak with the test
# fixtures, RelWithDebInfo by default (MAVU_SOAK_BUILD=Release for the
# other build people make), and runs it as root, in a network namespace of
# its own. Arguments go to the benchmark: --controllers 4 --minutes 2 for a
# shorter run, --wrap "heaptrack -o FILE" for a heap profile of the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/mavu-ccache}
type=${MAVU_SOAK_BUILD:-RelWithDebInfo}
dir=build/bench-soak-$(echo "$type" | tr '[:upper:]' '[:lower:]')
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DMAVU_BENCH=ON -DMAVU_TESTS=ON \
  -DMAVU_HEAVY_JOBS="$(scripts/jobs release --heavy)" >/dev/null
cmake --build "$dir" -j "$(scripts/jobs release)" --target mavu-agent bench_soak
"$dir/bench/bench_soak" --agent "$PWD/$dir/apps/mavu-agent/mavu-agent" "$@"
