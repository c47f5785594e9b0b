#!/usr/bin/env bash
# Scans a /22 test LAN with 200 hosts that answer no name query (10.78.0.0/22, the wide
# LAN's addressing) on the kernel's neighbour limits as they are, beside nmap -sn,
# nmap -sn -n and arp-scan -l from the same LAN and runs, and counts the processes one
# scan starts. Runs inside the LAN's scanner namespace. Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/scan22.sh [-b BUILD_DIR] [-l LAN_ID] [-p ENGINE] [-n RUNS]
  -b  build folder holding bvx-scan, bvx-bench-run and bvx-nbstat-responder (default: build)
  -l  test-LAN id, any free one 1..250 (default 247)
  -p  ping engine: auto, socket, raw or system (default socket; the scanner namespace's
      net.ipv4.ping_group_range is opened for it)
  -n  runs of each tool, each with a cold ARP cache (default 3)
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build id=247 engine=socket runs=3
while getopts "b:l:p:n:h" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  l) id=$OPTARG ;;
  p) engine=$OPTARG ;;
  n) runs=$OPTARG ;;
  *)
    usage
    exit 2
    ;;
  esac
done
bench_check_id "$id"
bench_check_runs "$runs" 20
case $engine in auto | socket | raw | system) ;; *)
  usage
  exit 2
  ;;
esac
bench_need_root scan22.sh
bench_need_built "$build/bvx-scan" "$build/bvx-bench-run" "$build/bvx-nbstat-responder"
bench_need_tools scan22.sh nmap arp-scan strace

ns=bvx$id-scan
bench_lan_teardown "$id"

# Host N sits at 10.78.N/256.N%256: every fifth address of the /22 from .0.2 on.
specs=()
for ((k = 0; k < 200; k++)); do specs+=("$((2 + 5 * k))"); done
echo "bringing up LAN $id: 200 hosts in 10.78.0.0/22" >&2
BVX_LAN_WIDE=1 BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder \
  bash "$root/testlan/testlan.sh" up "$id" "${specs[@]}" >&2
# The wide LAN gives the scanner a /16; the scan covers what its address says.
ip -n "$ns" addr del 10.78.0.1/16 dev lan0
ip -n "$ns" addr add 10.78.0.1/22 dev lan0
[[ $engine != socket ]] || ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
echo "neighbour limits: $(sysctl -n net.ipv4.neigh.default.gc_thresh{1,2,3} | tr '\n' ' ')" >&2

# One measured run of a tool with a cold neighbour table; its row goes to $work/rows.
measure() {
  local tool=$1 run=$2
  shift 2
  ip -n "$ns" neigh flush dev lan0 2>/dev/null || true
  ip netns exec "$ns" "$build/bvx-bench-run" -- "$@" >"$work/out" 2>"$work/err" || true
  local devices with_mac
  case $tool in
  bvx-scan)
    devices=$(grep -c '"ip"' "$work/out" || true)
    with_mac=$(grep '"mac": "' "$work/out" | grep -vc '"mac": "-"' || true)
    ;;
  nmap*)
    devices=$(grep -c 'Host is up' "$work/out" || true)
    with_mac=$(grep -c 'MAC Address:' "$work/out" || true)
    ;;
  arp-scan)
    devices=$(grep -cE '^10\.78\.[0-9]+\.[0-9]+[[:space:]]' "$work/out" || true)
    with_mac=$devices
    ;;
  esac
  local wall cpu rss threads
  wall=$(kv wall_s "$work/err")
  cpu=$(awk -v u="$(kv user_s "$work/err")" -v s="$(kv sys_s "$work/err")" 'BEGIN { print u + s }')
  rss=$(awk -v k="$(kv peak_rss_kb "$work/err")" 'BEGIN { print k / 1024 }')
  threads=$(kv peak_threads "$work/err")
  printf '%-14s %-4s %8.2f %8s %9s %8.2f %8.1f %8s\n' "$tool" "$run" "$wall" "$devices" \
    "$with_mac" "$cpu" "$rss" "$threads"
  printf '%s\t%s\t%s\t%s\n' "$tool" "$wall" "$devices" "$threads" >>"$work/rows"
}

printf '%-14s %-4s %8s %8s %9s %8s %8s %8s\n' tool run wall_s devices with_mac cpu_s rss_MB threads
: >"$work/rows"
for ((run = 1; run <= runs; run++)); do
  measure bvx-scan "$run" "$build/bvx-scan" -i lan0 --json --ping "$engine"
  measure "nmap -sn" "$run" nmap -sn 10.78.0.0/22
  measure "nmap -sn -n" "$run" nmap -sn -n 10.78.0.0/22
  measure arp-scan "$run" arp-scan -I lan0 -l
done
echo "medians:"
for tool in bvx-scan "nmap -sn" "nmap -sn -n" arp-scan; do
  column() { awk -F '\t' -v t="$tool" -v c="$1" '$1 == t { print $c }' "$work/rows" | median; }
  printf '%-14s wall_s %s  devices %s  threads %s\n' "$tool" "$(column 2)" "$(column 3)" \
    "$(column 4)"
done

# Processes a scan starts: every execve after bvx-scan's own, counted by strace.
ip -n "$ns" neigh flush dev lan0 2>/dev/null || true
ip netns exec "$ns" strace -f -qq -e trace=execve -o "$work/exec" \
  "$build/bvx-scan" -i lan0 --json --ping "$engine" >/dev/null 2>&1 || true
echo "processes started by one bvx-scan run: $(($(grep -c 'execve(' "$work/exec") - 1))"
echo "expected: 201 devices for bvx-scan and nmap (200 hosts and the scanner's own address),"
echo "200 with a MAC; arp-scan lists the 200 hosts"
