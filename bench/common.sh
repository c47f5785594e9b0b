# shellcheck shell=bash
# What the benchmark scripts share: their checks before they start, the test LAN's
# teardown, and the small figures they print. Sourced after `root` is set, never run:
#
#   source "$root/bench/common.sh"
#   bench_check_id "$id"                # 1..250, one that nothing else uses now
#   bench_check_runs "$runs" 20         # a whole number 1..20
#   bench_need_root scan22.sh
#   bench_need_built "$build/bvx-scan" "$build/bvx-bench-run"
#   bench_need_tools scan22.sh nmap arp-scan
#   bench_lan_teardown "$id"            # makes $work; the LAN goes down on exit
#   kv wall_s "$work/err"               # the value of wall_s=... in a file
#   printf '%s\n' 3 1 2 | median        # 2

# Any id 1..250 that no test or other run uses now (200..250 are beyond every test
# tree's default range; a tree configured with BVX_LAN_ID_BASE has its own free ids).
bench_check_id() {
  [[ $1 =~ ^[0-9]{1,3}$ ]] && (($1 >= 1 && $1 <= 250)) && return 0
  echo "benchmark LAN ids are 1..250" >&2
  exit 2
}

# A number of runs: a whole number 1..$2 (at most 99).
bench_check_runs() {
  [[ $1 =~ ^[0-9]{1,2}$ ]] && (($1 >= 1 && $1 <= $2)) && return 0
  echo "runs must be 1..$2" >&2
  exit 2
}

bench_need_root() {
  ((EUID == 0)) && return 0
  echo "$1 needs root (network namespaces)" >&2
  exit 1
}

bench_need_built() {
  local f
  for f in "$@"; do
    [[ -x $f ]] && continue
    echo "missing $f (configure its build folder with -DBVX_BUILD_BENCH=ON and build it)" >&2
    exit 1
  done
}

# The peers' programs a script runs beside ours: each must be on the search path.
bench_need_tools() {
  local script=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    echo "$script needs $tool (tools/setup-debian.sh installs it)" >&2
    exit 1
  done
}

# Makes $work, a scratch folder. On exit the LAN goes down, bench_restore runs when the
# script defines it, and $work is removed; INT and TERM end the script with 130 and 143.
bench_lan_teardown() {
  bench_lan_id=$1
  work=$(mktemp -d)
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# shellcheck disable=SC2317 # called by the EXIT trap
bench_cleanup() {
  bash "${root:?}/testlan/testlan.sh" down "$bench_lan_id" || true
  if declare -F bench_restore >/dev/null; then bench_restore || true; fi
  rm -rf "$work"
}

# The value of KEY in the last KEY=VALUE field of FILE.
kv() { awk -v k="$1" '{ for (i = 1; i <= NF; i++) { split($i, a, "="); if (a[1] == k) v = a[2] } } END { print v }' "$2"; }

# The median of the numbers on standard input, one a line ("-" when there are none).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
