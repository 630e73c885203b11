#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a given time.
#
#   scripts/run_fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 300; targets stream nal)
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (parallel fuzzing processes per
# target, default 1), FUZZ_ARGS (extra libFuzzer options). The seed corpus comes from
# scripts/fuzz_corpus.py; what a run finds is kept in FUZZ_BUILD_DIR/found/<target>/ and
# crash inputs in FUZZ_BUILD_DIR/artifacts/<target>/. Exit status 2 when clang or libFuzzer
# is missing, 1 when a target found a fault.
set -uo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-300}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(stream nal)
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-1}
CXX_FUZZ=${CXX_FUZZ:-clang++}

if ! command -v "$CXX_FUZZ" >/dev/null 2>&1; then
  echo "run_fuzz: $CXX_FUZZ not found, fuzzing skipped" >&2
  exit 2
fi
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! "$CXX_FUZZ" -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "run_fuzz: $CXX_FUZZ cannot link -fsanitize=fuzzer (Debian: libclang-rt-14-dev), fuzzing skipped" >&2
  exit 2
fi
rm -rf "$probe"

cmake -S . -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRAVELIN_FUZZ=ON -DRAVELIN_SANITIZE=ON >/dev/null || exit 1
cmake --build "$BUILD" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${TARGETS[@]}") >/dev/null || {
  echo "run_fuzz: build failed" >&2
  exit 1
}
python3 scripts/fuzz_corpus.py "$BUILD/corpus" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${TARGETS[@]}"; do
  work="$BUILD/found/$t"
  artifacts="$BUILD/artifacts/$t"
  log="$BUILD/fuzz_$t.log"
  mkdir -p "$work" "$artifacts"
  # Bounds: a unit of input may take at most 10 s and 2.5 GiB (the largest level's buffers fit).
  args=(-max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2560
        -close_fd_mask=3 -print_final_stats=1 -dict=fuzz/h264.dict -artifact_prefix="$artifacts/")
  [ "$JOBS" -gt 1 ] && args+=(-fork="$JOBS" -ignore_crashes=0)
  echo "== fuzz_$t: ${SECONDS_PER_TARGET}s, log $log"
  # shellcheck disable=SC2086
  "$BUILD/fuzz/fuzz_$t" "${args[@]}" ${FUZZ_ARGS:-} "$work" "$BUILD/corpus/$t" >"$log" 2>&1
  rc=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | tail -3
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz_$t: fault found (exit $rc); inputs in $artifacts/:" >&2
    ls "$artifacts" >&2
    grep -m1 -A25 -E '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR|deadly signal|timeout after|out-of-memory' "$log" >&2
  fi
done
exit $status
