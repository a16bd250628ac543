#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs
# each for FUZZ_SECONDS seconds, starting from its seed corpus in
# fuzz/corpus/<target>/. New inputs go to the build directory, never into the
# source tree. Fails when any target finds a crash, leak or sanitizer report;
# the input is then kept under <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSERA_FUZZ=ON -DTESSERA_TESTS=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_targets

passed=0
failed=0
for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  short=${name%_fuzz}
  seeds=fuzz/corpus/$short
  work=$build/corpus/$short
  mkdir -p "$work" "$build/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$name-")
  [ -f "fuzz/$short.dict" ] && args+=(-dict="fuzz/$short.dict")
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  log=$build/$name.log
  if "$build/fuzz/$name" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    summary=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log")
    echo "fuzz $name: ${summary:-finished}, corpus $(ls "$work" | wc -l) inputs"
    passed=$((passed + 1))
  else
    echo "fuzz $name: FAILED, log $log"
    # The cause first (a broken property or the sanitizer's report), then the end.
    grep -m 5 -E 'property violated|ERROR:|SUMMARY:' "$log" || true
    tail -n 80 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
