#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz (scripts/build.sh fuzz) side by side, each from its
# seeds in fuzz/corpus/<target>; fails when any target reports a fault.
# Usage: scripts/fuzz.sh runs [N]     each target for a fixed number of inputs (the test step;
#                                     N scales the default counts, which suit a few seconds each)
#        scripts/fuzz.sh time SECONDS each target for that long (a longer run)
# New inputs go to build/fuzz/corpus/<target> (the seeds stay as they are), reports and the
# inputs that caused them to build/fuzz/findings/, one log per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-runs}
bin="$root/build/fuzz/bin"
work="$root/build/fuzz"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Inputs per target in the test step: the slow ones write a file or open a connection per input.
declare -A runs=([profile]=3000 [command_server]=4000)
default_runs=30000

case "$mode" in
  runs) scale=${2:-1} ;;
  time) seconds=${2:?usage: scripts/fuzz.sh time SECONDS} ;;
  *) echo "usage: scripts/fuzz.sh runs [N] | time SECONDS" >&2; exit 2 ;;
esac

mkdir -p "$work/findings"
pids=()
targets=()
for seeds in "$root"/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  [[ -x "$bin/fuzz_$target" ]] || { echo "fuzz_$target is not built" >&2; exit 1; }
  mkdir -p "$work/corpus/$target"
  if [[ $mode == runs ]]; then
    limit=(-runs=$(( ${runs[$target]:-$default_runs} * scale )))
  else
    limit=(-max_total_time="$seconds")
  fi
  "$bin/fuzz_$target" "${limit[@]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$target-" "$work/corpus/$target" "$seeds" \
    >"$work/findings/$target.log" 2>&1 &
  pids+=($!)
  targets+=("$target")
done

failed=0
for i in "${!pids[@]}"; do
  log="$work/findings/${targets[$i]}.log"
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
      grep -o '[0-9]*$') inputs, no report"
  else
    echo "fuzz_${targets[$i]}: FAILED, see $log" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit $failed
