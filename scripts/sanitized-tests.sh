#!/usr/bin/env bash
# Builds the library with AddressSanitizer and UBSan (QL_JOBS jobs, all cores by default) and runs the
# suites that touch host memory most (the conversions, the reference host, the object runtime, UI
# marshalling, events, the handle contract, the stress suite and calls at a thread's and the process's end),
# then replays the fuzzer's corpus. Run after scripts/bootstrap.sh (which installs what the build needs);
# under a display for the UI suite (./run-tests starts one).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_ASAN_BUILD_DIR:-$top/build-asan}"
jobs="${QL_JOBS:-$(nproc)}"
suites=(convert/test_convert host/test_host runtime/test_runtime ui/test_ui events/test_events contract/test_contract stress/test_stress exit/test_exit shutdown/test_shutdown)

mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_WERROR=ON -DQL_BUILD_TESTS=ON -DQL_ASAN=ON -DQL_SANITIZE=ON \
         && cmake --build "$build" -j "$jobs" --target "${suites[@]##*/}" test_timestamp_zones ql_fuzz_replay; } >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "Sanitized build failed; the whole log is $log" >&2
  exit 1
fi
# The runtime handles its own signals and scans thread stacks itself; these settings let both work.
export ASAN_OPTIONS=use_sigaltstack=0:detect_leaks=0:handle_segv=0:detect_stack_use_after_return=0
for suite in "${suites[@]}"; do
  "$top/scripts/virtual-display.sh" "$build/tests/$suite" --gtest_brief=1
done
# The cached local offsets, in a zone with daylight saving and in one without.
for zone in America/New_York Asia/Kolkata; do
  TZ="$zone" "$build/tests/convert/test_timestamp_zones" --gtest_brief=1
done
"$build/fuzz/ql_fuzz_replay" "$top/fuzz/corpus"
