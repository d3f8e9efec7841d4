#!/usr/bin/env bash
# Fuzzes the conversions for a given time: builds the structure-aware fuzzer with clang, libFuzzer,
# AddressSanitizer and UBSan, and runs it from the repository's corpus. New inputs collect in the build
# folder; crashes and leaks are written there as crash-* and leak-* files (add each, once fixed, to fuzz/corpus).
#   scripts/fuzz.sh [seconds]            default 600
#   QL_FUZZ_BUILD_DIR  build folder      default build-fuzz
#   QL_FUZZ_JOBS       parallel workers  default 1
#   QL_FUZZ_MERGE=1    afterwards, add the inputs that reach new code to fuzz/corpus
# Installs clang and its runtimes (libFuzzer, the sanitizers) besides what the build needs, when missing.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-packages.sh" clang libclang-rt-dev
seconds="${1:-600}"
build="${QL_FUZZ_BUILD_DIR:-$top/build-fuzz}"
jobs="${QL_FUZZ_JOBS:-1}"

# The reference host is a shared library linked with --no-undefined: every module takes the sanitizers'
# shared runtime, found beside clang's other runtimes.
runtime_dir="$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DQL_BUILD_TESTS=ON -DQL_ASAN=ON -DQL_SANITIZE=ON -DQL_FUZZER=ON \
         -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan \
         "-DCMAKE_EXE_LINKER_FLAGS=-shared-libsan -Wl,-rpath,$runtime_dir" \
       && cmake --build "$build" -j "$(nproc)" --target ql_fuzz_convert; } >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "Fuzzer build failed; the whole log is $log" >&2
  exit 1
fi

work="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$work" "$artifacts"
# The runtime handles its own signals (null references, collections) and scans thread stacks itself.
export ASAN_OPTIONS=use_sigaltstack=0:detect_leaks=0:handle_segv=0:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QL_FUZZ_ARTIFACTS="$artifacts"
flags=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=6144 -max_len=4096 -print_final_stats=1
       -handle_segv=0 -handle_bus=0 -handle_fpe=0 -handle_ill=0 -handle_usr1=0 -handle_usr2=0 -handle_xfsz=0
       -artifact_prefix="$artifacts/")
if ((jobs > 1)); then flags+=(-fork="$jobs" -ignore_crashes=1); fi
# libFuzzer's own libstdc++ comes first among the program's libraries; the sanitizer runtime must.
export LD_PRELOAD="$runtime_dir/libclang_rt.asan-x86_64.so"
"$build/fuzz/ql_fuzz_convert" "${flags[@]}" "$work" "$top/fuzz/corpus"

if [ "${QL_FUZZ_MERGE:-0}" = 1 ]; then
  "$build/fuzz/ql_fuzz_convert" -merge=1 -handle_segv=0 -handle_bus=0 -handle_fpe=0 -handle_ill=0 \
    -handle_usr1=0 -handle_usr2=0 -handle_xfsz=0 -rss_limit_mb=6144 "$top/fuzz/corpus" "$work"
fi
