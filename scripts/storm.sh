#!/usr/bin/env bash
# The long forms of the stress suite: the storm (16 host threads x 100,000 entry calls in three domains while
# collections are forced), run normally and then under a collector that clears the nursery at every
# collection with a 1 MB nursery, and the 100,000 leak cycles. Each prints its figures.
#
#   scripts/storm.sh                 all three runs
#   QL_STORM_CALLS=20000 QL_LEAK_CYCLES=10000 scripts/storm.sh    shorter runs
#   scripts/storm.sh storm|storm-gc|leaks    one of them
#
# Builds test_stress in $QL_BUILD_DIR (default build/) first; run scripts/bootstrap.sh once on a fresh machine.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$top/build}"
export QL_STORM_CALLS="${QL_STORM_CALLS:-100000}"
export QL_LEAK_CYCLES="${QL_LEAK_CYCLES:-100000}"
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(storm storm-gc leaks)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_WERROR=ON -DQL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target test_stress ql_fixtures >/dev/null

suite() {
  "$top/scripts/virtual-display.sh" "$build/tests/stress/test_stress" --gtest_brief=1 "$@"
}

for run in "${runs[@]}"; do
  case "$run" in
    storm)
      echo "== storm: 16 threads x $QL_STORM_CALLS entry calls"
      suite --gtest_filter='Storm.*' ;;
    storm-gc)
      echo "== storm under MONO_GC_DEBUG=clear-at-gc, 1 MB nursery: 16 threads x $QL_STORM_CALLS entry calls"
      MONO_GC_DEBUG=clear-at-gc MONO_GC_PARAMS=nursery-size=1m MONO_SLEEP_ABORT_LIMIT=5000 \
        suite --gtest_filter='Storm.*' ;;
    leaks)
      echo "== leak accounting: $QL_LEAK_CYCLES cycles"
      suite --gtest_filter='LeakCycles.*' ;;
    *)
      echo "unknown run '$run': storm, storm-gc or leaks" >&2
      exit 2 ;;
  esac
done
