#!/usr/bin/env bash
# The name lookups of a whole scan, beside nmap -sn (which also asks reverse DNS) and
# nmap -sn -n, from one run, in two test LANs:
#   mixed: hosts that drop echo, hosts with no name, DNS-named, NetBIOS-only (some
#          answering late), multicast-DNS-only (one late), one host dropping UDP 137 and
#          two whose name server answers the reverse lookup late (0.5 s and 1.5 s);
#   hung:  a /24 whose 253 hosts' reverse lookups all hang.
# Then Ctrl-C latency of bvx-scan in the hung LAN (SIGINT at several moments, the time
# until it has exited). Prints wall time, CPU (user+sys), peak threads and resident
# memory (bvx-bench-run), devices and names found; medians of -n runs. Needs root.
# With -t both LANs' switches work on a thread of their own (testlan.sh's
# BVX_LAN_SWITCH_THREAD=1): the simulated switch's and hosts' work is then not counted
# in the CPU time of the tool that sends, as on a real LAN.
#
#   usage: bench/lookup_bench.sh [-b BUILD_DIR] [-n RUNS] [-l MIXED_ID] [-L HUNG_ID] [-t]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build runs=5 mixed=212 hung=213
while getopts "b:n:l:L:t" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) runs=$OPTARG ;;
  l) mixed=$OPTARG ;;
  L) hung=$OPTARG ;;
  t) export BVX_LAN_SWITCH_THREAD=1 ;;
  *)
    sed -n 2,15p "$0" >&2
    exit 2
    ;;
  esac
done
bench_check_runs "$runs" 99
bench_check_id "$mixed"
bench_check_id "$hung"
bench_need_root lookup_bench.sh
runner=$build/bvx-bench-run
bench_need_built "$runner" "$build/bvx-scan" "$build/bvx-nbstat-responder" "$build/bvx-mdns-responder" \
  "$build/bvx-dns-responder"
bench_need_tools lookup_bench.sh nmap
export BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder BVX_MDNS_RESPONDER=$build/bvx-mdns-responder \
  BVX_DNS_RESPONDER=$build/bvx-dns-responder
bench_lan_teardown "$mixed"
# shellcheck disable=SC2317 # called by the EXIT trap
bench_restore() { bash "$root/testlan/testlan.sh" down "$hung" || true; }

specs=()
for n in {2..9}; do specs+=("$n"); done                   # no name at all
for n in {10..13}; do specs+=("$n,silent"); done          # drop echo, no name
for n in {14..15}; do specs+=("$n,silent,dns=quiet$n.lan"); done
for n in {16..23}; do specs+=("$n,dns=host$n.lan"); done
for n in {24..29}; do specs+=("$n,netbios=NB$n"); done    # NetBIOS only
specs+=("30,netbios=LATE30@300" "31,netbios=LATE31@700")
for n in {32..35}; do specs+=("$n,mdns=mcast:mc$n"); done # multicast DNS only
specs+=("36,mdns=unicast:uc36" "37,mdns=mcast:late37@300" "38,udp137=drop")
specs+=("39,dns=slow:slow39.lan@500" "40,dns=slow:slow40.lan@1500") # a slow name server
echo "bringing up LAN $mixed (${#specs[@]} mixed hosts) and LAN $hung (253 hung lookups)" >&2
bash "$root/testlan/testlan.sh" up "$mixed" "${specs[@]}" >/dev/null 2>&1
hung_specs=()
for n in {2..254}; do hung_specs+=("$n,dns=hang"); done
bash "$root/testlan/testlan.sh" up "$hung" "${hung_specs[@]}" >/dev/null 2>&1

# One tool once in LAN $1's scanner namespace with a cold neighbour table.
measure() {
  local id=$1 name=$2 run=$3
  shift 3
  ip -n "bvx$id-scan" neigh flush dev lan0 2>/dev/null || true
  ip netns exec "bvx$id-scan" "$runner" -- "$@" >"$work/$name.$run.out" 2>"$work/$name.$run.err" || true
}
count() { # name kind run: devices or names in one run's output
  local out=$work/$1.$3.out
  case $1:$2 in
  *bvx-scan:devices) grep -c '^"10\.' "$out" || true ;;
  *bvx-scan:names) grep '^"10\.' "$out" | awk -F'","' '$3 != "-"' | grep -c . || true ;;
  *nmap*:devices) grep -c 'Host is up' "$out" || true ;;
  *nmap*:names) grep -cE '^Nmap scan report for [^ ]+ \(' "$out" || true ;;
  esac
}

med() { # name key
  local run
  for ((run = 1; run <= runs; run++)); do kv "$2" "$work/$1.$run.err"; done | median
}
cpu() {
  local run
  for ((run = 1; run <= runs; run++)); do
    echo "$(kv user_s "$work/$1.$run.err") $(kv sys_s "$work/$1.$run.err")"
  done | awk '{ print $1 + $2 }' | median
}
range() { # name kind
  local run
  for ((run = 1; run <= runs; run++)); do count "$1" "$2" "$run"; done |
    sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print (lo == hi ? lo : lo ".." hi) }'
}

# nmap -sn asks every hung reverse lookup itself and waits for each past its retries:
# on the hung LAN it runs once, ended after $nmap_limit s.
nmap_limit=60
echo "$runs runs per tool, medians; ratio: wall time over nmap -sn's in the same LAN"
[[ ${BVX_LAN_SWITCH_THREAD:-0} != 1 ]] || echo "switches on threads of their own (-t)"
printf '%-17s %8s %7s %8s %7s %8s %7s %6s\n' tool wall_s ratio cpu_s threads rss_MB devices names
for lan in mixed hung; do
  id=${!lan}
  for ((run = 1; run <= runs; run++)); do
    echo "run $run/$runs: $lan" >&2
    measure "$id" "$lan-bvx-scan" "$run" "$build/bvx-scan" -i lan0 --csv
    if [[ $lan == mixed || $run == 1 ]]; then
      measure "$id" "$lan-nmap-sn" "$run" timeout -s INT "$nmap_limit" nmap -sn "10.77.$id.0/24"
    else
      cp "$work/$lan-nmap-sn.1.out" "$work/$lan-nmap-sn.$run.out"
      cp "$work/$lan-nmap-sn.1.err" "$work/$lan-nmap-sn.$run.err"
    fi
    measure "$id" "$lan-nmap-sn-n" "$run" nmap -sn -n "10.77.$id.0/24"
  done
  for tool in bvx-scan nmap-sn nmap-sn-n; do
    name=$lan-$tool
    wall=$(med "$name" wall_s)
    ratio=$(awk -v w="$wall" -v n="$(med "$lan-nmap-sn" wall_s)" 'BEGIN { printf "%.2f", w / n }')
    note=
    [[ $tool == nmap-sn && $lan == hung ]] && note="  (one run, ended at ${nmap_limit} s)"
    printf '%-17s %8.2f %7s %8.3f %7s %8.1f %7s %6s%s\n' "$lan/$tool" "$wall" "$ratio" "$(cpu "$name")" \
      "$(med "$name" peak_threads)" "$(awk -v k="$(med "$name" peak_rss_kb)" 'BEGIN { print k / 1024 }')" \
      "$(range "$name" devices)" "$(range "$name" names)" "$note"
  done
done

# Ctrl-C: SIGINT to bvx-scan at moments across the sweep and the hung lookups; the time
# until it has exited (wait returns as it ends).
echo
printf '%-22s %s\n' "SIGINT after" "exit (ms), status"
for delay in 0.2 0.8 1.6 2.4 2.9; do
  line=
  for ((run = 1; run <= runs; run++)); do
    ip netns exec "bvx$hung-scan" "$build/bvx-scan" -i lan0 >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    sent=$(date +%s%N)
    kill -INT "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    line+=" $((($(date +%s%N) - sent) / 1000000)),$status"
  done
  printf '%-22s%s\n' "${delay} s" "$line"
done
