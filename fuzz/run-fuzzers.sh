#!/usr/bin/env bash
# Runs every fuzz target of a clang build for a bounded time, one after the other, and prints
# executions and crashes per target. Usage: run-fuzzers.sh <build folder> <seconds> [target...]
# Each target starts from its seed corpus and a working corpus kept in the build folder (what
# earlier runs found); crash inputs land in <build>/fuzz/artifacts/<target>/. A crash ends that
# target's run (libFuzzer stops at the first) and makes the script fail once every target ran.
set -uo pipefail

build=${1:?build folder}
seconds=${2:?seconds per target}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then mapfile -t targets < "$build/fuzz/targets.txt"; fi

# A lower priority and one process each, so that a run beside other work stays polite.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
if ! command -v llvm-symbolizer >/dev/null; then export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer; fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
printf '%-18s %14s %8s %8s  %s\n' target executions exec/s crashes artifacts
for t in "${targets[@]}"; do
  bin="$build/bin/fuzz_$t"
  [ -x "$bin" ] || { echo "$t: $bin is missing" >&2; failed=1; continue; }
  work="$build/fuzz/corpus/$t"
  art="$build/fuzz/artifacts/$t"
  log="$build/fuzz/logs/$t.log"
  mkdir -p "$work" "$art" "$(dirname "$log")"
  dict=()
  [ -f "$src/dict/$t.dict" ] && dict=("-dict=$src/dict/$t.dict")
  before=$(find "$art" -type f | wc -l)
  # Standard output and error of the target closed (parsers log every rejected input); libFuzzer
  # keeps its own copy of standard error for the reports.
  nice -n 10 "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$art/" "${dict[@]}" "$work" "$src/corpus/$t" >"$log" 2>&1
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  crashes=$(( $(find "$art" -type f | wc -l) - before ))
  if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  [ "$crashes" -gt 0 ] && failed=1
  printf '%-18s %14s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$crashes" \
    "$([ "$crashes" -gt 0 ] && echo "$art (log: $log)")"
done
exit $failed
