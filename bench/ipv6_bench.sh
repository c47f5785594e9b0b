#!/usr/bin/env bash
# The whole scan of a /24 with the link's IPv6 neighbours asked and without, beside
# nmap -sn, from one run: a test LAN with 40 hosts of every IPv6 kind, their addresses
# from radvd in the scanner namespace, which then stops, so that the scanner is a host
# like the others (no router the hosts keep hearing from). "Without" is the same program
# on the same LAN with IPv6 turned off on lan0 (no address to ask from: the scan sends
# no ICMPv6 and its table is empty). Every run starts cold: the scanner's neighbour
# tables and the hosts' are flushed, as on first contact. Runs inside the LAN's scanner
# namespace. Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/ipv6_bench.sh [-b BUILD_DIR] [-l LAN_ID] [-n RUNS]
  -b  build folder holding bvx-scan and bvx-bench-run (default: build)
  -l  test-LAN id, any free one 1..250 (default 206)
  -n  runs of each, each with cold neighbour tables (default 5)
EOF
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build id=206 runs=5
while getopts "b:l:n:h" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  l) id=$OPTARG ;;
  n) runs=$OPTARG ;;
  *)
    usage
    exit 2
    ;;
  esac
done
bench_check_id "$id"
bench_check_runs "$runs" 20
bench_need_root ipv6_bench.sh
bench_need_built "$build/bvx-scan" "$build/bvx-bench-run"
bench_need_tools ipv6_bench.sh nmap

ns=bvx$id-scan
p=10.77.$id
g=2001:db8:77:$id
bench_lan_teardown "$id"

# 2..21 EUI-64, 22..26 random stable and temporary, 27..28 dropping ICMPv6 echo,
# 29..31 IPv6 only, 32..41 IPv4 only.
specs=(ipv6-router)
for n in $(seq 2 21); do specs+=("$n,ipv6"); done
for n in $(seq 22 26); do specs+=("$n,ipv6=random"); done
for n in 27 28; do specs+=("$n,ipv6,echo6=drop"); done
for n in 29 30 31; do specs+=("$n,ipv6-only"); done
for n in $(seq 32 41); do specs+=("$n"); done
echo "bringing up LAN $id: 40 hosts in $p.0/24 and $g::/64" >&2
bash "$root/testlan/testlan.sh" up "$id" "${specs[@]}" >&2
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
# The hosts keep their addresses (lifetimes of hours); the router's part is done.
kill "$(<"/run/bvx-testlan/$id/radvd.pid")"

ipv6_on() {
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.lan0.disable_ipv6=0
  ip -n "$ns" addr replace "$g::1/64" dev lan0 nodad
}
ipv6_off() { ip netns exec "$ns" sysctl -qw net.ipv6.conf.lan0.disable_ipv6=1; }
# Cold tables on both sides: nobody on the LAN knows anybody's link-layer address.
flush_all() {
  local n
  ip -n "$ns" neigh flush dev lan0 2>/dev/null || true
  for n in $(seq 2 41); do ip -n "bvx$id-h$n" neigh flush dev eth0 2>/dev/null || true; done
}

# One measured run with cold neighbour tables (both families); its row goes to $work/rows.
measure() {
  local tool=$1 run=$2
  shift 2
  flush_all
  ip netns exec "$ns" "$build/bvx-bench-run" -- "$@" >"$work/out" 2>"$work/err" || true
  local devices with_ipv6=- ipv6_only=-
  case $tool in
  bvx-scan*)
    devices=$(grep -c '"ip"' "$work/out" || true)
    with_ipv6=$(grep -c '"ipv6": \[$' "$work/out" || true)
    ipv6_only=$(grep -c '"ip": "-"' "$work/out" || true)
    ;;
  nmap*) devices=$(grep -c 'Host is up' "$work/out" || true) ;;
  esac
  local wall cpu rss threads
  wall=$(kv wall_s "$work/err")
  cpu=$(awk -v u="$(kv user_s "$work/err")" -v s="$(kv sys_s "$work/err")" 'BEGIN { print u + s }')
  rss=$(awk -v k="$(kv peak_rss_kb "$work/err")" 'BEGIN { print k / 1024 }')
  threads=$(kv peak_threads "$work/err")
  printf '%-16s %-4s %7.2f %8s %9s %9s %7.2f %7.1f %8s\n' "$tool" "$run" "$wall" "$devices" \
    "$with_ipv6" "$ipv6_only" "$cpu" "$rss" "$threads"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$wall" "$devices" "$with_ipv6" "$cpu" "$threads" \
    >>"$work/rows"
}

printf '%-16s %-4s %7s %8s %9s %9s %7s %7s %8s\n' tool run wall_s devices with_ipv6 ipv6_only \
  cpu_s rss_MB threads
: >"$work/rows"
for ((run = 1; run <= runs; run++)); do
  ipv6_on
  measure "bvx-scan ipv6" "$run" "$build/bvx-scan" -i lan0 --json --ping socket
  ipv6_off
  measure "bvx-scan no-ipv6" "$run" "$build/bvx-scan" -i lan0 --json --ping socket
  ipv6_on
  measure "nmap -sn" "$run" nmap -sn "$p.0/24"
done
echo "medians:"
for tool in "bvx-scan ipv6" "bvx-scan no-ipv6" "nmap -sn"; do
  column() { awk -F '\t' -v t="$tool" -v c="$1" '$1 == t { print $c }' "$work/rows" | median; }
  printf '%-16s wall_s %s  devices %s  with_ipv6 %s  cpu_s %s  threads %s\n' "$tool" \
    "$(column 2)" "$(column 3)" "$(column 4)" "$(column 5)" "$(column 6)"
done
