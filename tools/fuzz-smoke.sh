#!/usr/bin/env bash
# Fuzz smoke: builds every libFuzzer target (clang, ASan+UBSan) and runs each for a while,
# its seed corpus replayed first, printing one figures line per target:
#   reliability: part=fuzz target=<name> seconds=<s> execs=<n> crashes=<n>
# Exits non-zero when any target crashes (or leaks, times out, runs out of memory).
#
# Environment:
#   FUZZ_SECONDS    seconds of fuzzing per target (default 60)
#   FUZZ_BUILD_DIR  the build folder (default build-fuzz in the repository)
#   FUZZ_TARGETS    a space-separated subset of targets (default: every one CTest knows)
#   JOBS            parallel build jobs (default: the number of processors)
#
# New inputs and crash files go to a scratch folder in the build folder (fuzz-smoke/); the
# corpora in the repository are never written.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${JOBS:-$(nproc)}
SCRATCH=$BUILD/fuzz-smoke

configure() {
  if [ -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" >/dev/null
    return
  fi
  # fuzzer-no-link gives the engine's own code the coverage counters libFuzzer steers by;
  # without it only the fuzz target's file would count, and the mutations would be blind.
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DQUILLO_SANITIZE=address -DQUILLO_BUILD_FUZZERS=ON -DQUILLO_BUILD_BENCHMARKS=OFF >/dev/null
}

# One line per fuzz test CTest knows: "<target> <corpus folder>..." (quillo_add_fuzzer names
# the test fuzz.<target>). CTest shows a test's command only once its program is built.
list_targets() {
  ctest --test-dir "$BUILD" -L fuzz --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin).get("tests", []):
    name = test.get("name", "")
    if not name.startswith("fuzz."):
        continue
    corpora = [arg for arg in (test.get("command") or [])[1:] if not arg.startswith("-")]
    print(" ".join([name[len("fuzz."):]] + corpora))
'
}

# The last value of a libFuzzer final-stats entry ("stat::<name>: <value>") in a log.
stat_of() {
  sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$2" | tail -n 1
}

run_target() {
  local name=$1; shift
  local dir=$SCRATCH/$name
  rm -rf "$dir"
  mkdir -p "$dir/artifacts"
  # Fresh copies of the seed corpora; libFuzzer adds what it finds to the first one.
  local corpora=() i=0
  for corpus in "$@"; do
    mkdir -p "$dir/corpus-$i"
    if [ -d "$corpus" ]; then
      cp -R "$corpus/." "$dir/corpus-$i/"
    elif [ -f "$corpus" ]; then
      cp "$corpus" "$dir/corpus-$i/"
    fi
    corpora+=("$dir/corpus-$i")
    i=$((i + 1))
  done
  [ ${#corpora[@]} -gt 0 ] || { mkdir -p "$dir/corpus-0"; corpora=("$dir/corpus-0"); }

  local log=$dir/run.log status=0 start end
  start=$(date +%s)
  # The replay of the corpus comes first (libFuzzer runs every seed before it mutates); the
  # outer time-out only stops a run that hangs outside any one input.
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$ROOT/cmake/lsan.supp" \
    timeout --kill-after=10 $((SECONDS_EACH + 300)) \
    "$BUILD/fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
      -rss_limit_mb=2048 -timeout=60 -artifact_prefix="$dir/artifacts/" \
      "${corpora[@]}") >"$log" 2>&1 || status=$?
  end=$(date +%s)

  local execs crashes
  execs=$(stat_of number_of_executed_units "$log")
  # Slow inputs are saved too (slow-unit-*), but they are no failure.
  crashes=$(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  echo "reliability: part=fuzz target=$name seconds=$((end - start)) execs=${execs:-0} crashes=$crashes"
  if [ "$crashes" -ne 0 ]; then
    echo "fuzz-smoke: $name failed (exit $status); log: $log; inputs: $dir/artifacts/" >&2
    grep -m 1 -A 25 -E '^==[0-9]+==ERROR|runtime error|deadly signal|ERROR: libFuzzer' "$log" >&2 || tail -n 25 "$log" >&2
    return 1
  fi
}

configure
mapfile -t entries < <(list_targets)
[ ${#entries[@]} -gt 0 ] || { echo "fuzz-smoke: no fuzz targets (clang and QUILLO_BUILD_FUZZERS?)" >&2; exit 1; }

selected=()
for entry in "${entries[@]}"; do
  name=${entry%% *}
  if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then
    selected+=("$entry")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "fuzz-smoke: none of FUZZ_TARGETS is a fuzz target" >&2; exit 1; }

targets=()
for entry in "${selected[@]}"; do targets+=("${entry%% *}"); done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"
# Again, now that the programs exist: their commands name the corpora.
mapfile -t entries < <(list_targets)
selected=()
for entry in "${entries[@]}"; do
  if [[ " ${targets[*]} " == *" ${entry%% *} "* ]]; then selected+=("$entry"); fi
done

failed=0
for entry in "${selected[@]}"; do
  read -r -a words <<<"$entry"
  run_target "${words[@]}" || failed=1
done
exit "$failed"
