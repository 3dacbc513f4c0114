#!/usr/bin/env bash
# Runs every benchmark program of an optimised build, one after another.
set -euo pipefail
build=${1:?build folder}
status=0
for b in "$build"/bench-bin/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
exit $status
