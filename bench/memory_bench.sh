#!/usr/bin/env bash
# Device memory's store, timed (no network traffic at all): memory_bench's figures for
# one /24 scan into a new store, one scan's update of a store of 10,000 devices and
# 1,000,000 presence intervals and its in-process listing; then `bvx-scan --devices`
# (table and --json) on that store, as whole processes, the median of -n runs.
# usage: bench/memory_bench.sh [-b build] [-n runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
runs=21
while getopts "b:n:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) echo "usage: $0 [-b build] [-n runs]" >&2; exit 2 ;;
  esac
done
data=$(mktemp -d /tmp/bvx-memory-bench-data-XXXXXX)
trap 'rm -rf "$data"' EXIT

"$build/memory_bench" -n "$runs" -k "$data"

# Milliseconds of one run of the command, its output thrown away.
once() {
  local start end
  start=$(date +%s%N)
  XDG_DATA_HOME=$data "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }'; }

for args in "--devices" "--devices --json"; do
  # shellcheck disable=SC2086
  times=$(for _ in $(seq "$runs"); do once "$build/bvx-scan" $args; done)
  printf '%-58s median %8s ms  (%s runs, whole process)\n' "bvx-scan $args on that store" \
    "$(median <<<"$times")" "$runs"
done
