#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time over its committed seeds, in a scratch copy
# of the corpus (the committed seeds never change), and prints how many inputs it ran.
# usage: tools/run-fuzzer.sh FUZZER SEED_DIR SECONDS
set -euo pipefail
fuzzer=${1:?usage: run-fuzzer.sh FUZZER SEED_DIR SECONDS}
seeds=${2:?}
seconds=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/crashes"
[[ -d $seeds ]] || {
  echo "no seed corpus at $seeds" >&2
  exit 1
}
# -rss_limit_mb: a parser of small datagrams never needs more; -timeout catches hangs.
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds" 2>"$work/log" || {
  status=$?
  tail -n 60 "$work/log" >&2
  for f in "$work"/crashes/*; do
    [[ -e $f ]] && {
      echo "crashing input ($f), base64:" >&2
      base64 "$f" >&2
    }
  done
  exit "$status"
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/log"
echo "$(basename "$fuzzer"): no failure in $seconds s"
