#!/usr/bin/env bash
# Runs every benchmark program of an optimised build, one after another, and gathers every figure
# they report (name, value, unit, goal, met) into <build>/results.json. Fails when a program fails
# or a goal is missed.
set -euo pipefail
build=${1:?build folder}
lines="$build/results.jsonl"
: > "$lines"
export MORVIK_BENCH_RESULTS
MORVIK_BENCH_RESULTS=$(realpath "$lines")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
status=0
for b in "$build"/bench-bin/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
python3 - "$lines" "$build/results.json" <<'PY' || status=1
import json, sys
figures = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
json.dump(figures, open(sys.argv[2], "w"), ensure_ascii=False, indent=1)
missed = [f["name"] for f in figures if not f["met"]]
print(f"{len(figures)} figures in {sys.argv[2]}; goals missed: {', '.join(missed) if missed else 'none'}")
sys.exit(1 if missed else 0)
PY
exit $status
