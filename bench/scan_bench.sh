#!/usr/bin/env bash
# Times full scans of a /24 test LAN with 50 hosts of mixed kinds: our scanner (the
# bvx-scan tool and/or the library through scan_once) against fping, nmap and arp-scan,
# all run inside the LAN's scanner namespace. Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/scan_bench.sh [-b BUILD_DIR] [-n RUNS] [-l LAN_ID] [-e ENGINES] [-H]
  -b  build folder holding bvx-nbstat-responder, bvx-mdns-responder, bvx-bench-run and bvx-scan and/or
      scan_once (default: build); configure it with -DBVX_BUILD_BENCH=ON
  -n  runs per tool; the table shows medians (default 5)
  -l  test-LAN id, any free one 1..250 (default 210): subnet 10.77.ID.0/24
  -e  our ping engines to run, comma-separated (default: socket,raw,system); the
      scanner namespace's net.ipv4.ping_group_range is opened for the socket engine
  -H  no hung reverse lookups: hosts 50 and 51 get names that answer, and nmap resolves
      names too (no -n), as a user's nmap -sn does
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build runs=5 id=210 engines=socket,raw,system hang=1
while getopts "b:n:l:e:Hh" opt; do
  case $opt in
  H) hang=0 ;;
  e) engines=$OPTARG ;;
  b) build=$(cd "$OPTARG" && pwd) ;;
  n) runs=$OPTARG ;;
  l) id=$OPTARG ;;
  *)
    usage
    exit 2
    ;;
  esac
done
bench_check_runs "$runs" 50
bench_check_id "$id"
bench_need_root scan_bench.sh
runner=$build/bvx-bench-run
bench_need_built "$runner" "$build/bvx-nbstat-responder" "$build/bvx-mdns-responder"
scanners=()
IFS=, read -r -a engine_list <<<"$engines"
for engine in "${engine_list[@]}"; do
  case $engine in socket | raw | system) ;; *)
    echo "unknown engine '$engine' (socket, raw or system)" >&2
    exit 2
    ;;
  esac
  [[ -x $build/bvx-scan ]] && scanners+=("bvx-scan/$engine")
  [[ -x $build/scan_once ]] && scanners+=("scan_once/$engine")
done
((${#scanners[@]} > 0)) || {
  echo "neither bvx-scan nor scan_once is built in $build" >&2
  exit 1
}

ns=bvx$id-scan
net=10.77.$id
# 50 hosts: plain, multicast-DNS-named, DNS-named, NetBIOS-named (some answering
# late), both, silent to ping, dropping UDP 137, and two whose reverse lookup hangs.
specs=()
for n in {2..7}; do specs+=("$n"); done
specs+=("8,mdns=mcast:mc8" "9,mdns=mcast:mc9" "10,mdns=avahi:av10" "11,mdns=unicast:uc11")
for n in {12..21}; do specs+=("$n,dns=host$n.lan"); done
for n in {22..29}; do specs+=("$n,netbios=NB$n"); done
for n in {30..31}; do specs+=("$n,netbios=NBLATE$n@300"); done
for n in {32..36}; do specs+=("$n,dns=both$n.lan,netbios=BOTH$n"); done
for n in {37..41}; do specs+=("$n,silent"); done
for n in {42..44}; do specs+=("$n,silent,dns=quiet$n.lan"); done
for n in {45..49}; do specs+=("$n,udp137=drop"); done
if ((hang)); then
  # The enrichment then waits for the full 3-second deadline.
  specs+=("50,dns=hang" "51,dns=hang,udp137=drop")
else
  specs+=("50,dns=host50.lan" "51,dns=host51.lan,udp137=drop")
fi
hosts=${#specs[@]}

bench_lan_teardown "$id"

echo "bringing up LAN $id: $hosts hosts on $net.0/24" >&2
BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder BVX_MDNS_RESPONDER=$build/bvx-mdns-responder bash "$root/testlan/testlan.sh" up "$id" "${specs[@]}"
# The ICMP group range is per namespace: opened in the scanner's alone, for the socket engine.
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"


# Runs one tool once inside the scanner namespace with a cold ARP cache; keeps the
# measurements in $work/<tool>.<run>.{out,err} and the device count in .count.
measure() {
  local tool=${1//\//-} run=$2
  shift 2
  ip -n "$ns" neigh flush dev lan0 2>/dev/null || true
  ip netns exec "$ns" "$runner" -- "$@" >"$work/$tool.$run.out" 2>"$work/$tool.$run.err" || true
}

count_devices() {
  local tool=$1 out=$2
  case $tool in
  bvx-scan/*) grep -o '"ip"' "$out" | wc -l ;;
  scan_once/*) kv devices "$out" ;;
  fping) grep -c . "$out" || true ;;
  nmap) grep -c 'Host is up' "$out" || true ;;
  arp-scan) grep -cE "^$net\.[0-9]+[[:space:]]" "$out" || true ;;
  esac
}

# Hosts given a name: our JSON's hostnames other than the placeholder, nmap's reports
# with a name in front of the address; the other tools name nothing.
count_names() {
  local tool=$1 out=$2
  case $tool in
  bvx-scan/*) grep '"hostname": "' "$out" | grep -vc '"hostname": "-"' || true ;;
  nmap) grep -cE '^Nmap scan report for [^ ]+ \(' "$out" || true ;;
  *) echo - ;;
  esac
}

tools=("${scanners[@]}")
for t in fping nmap arp-scan; do
  if command -v "$t" >/dev/null; then tools+=("$t"); else echo "skipping $t: not installed" >&2; fi
done

for ((run = 1; run <= runs; run++)); do
  for tool in "${tools[@]}"; do
    echo "run $run/$runs: $tool" >&2
    case $tool in
    bvx-scan/*) measure "$tool" "$run" "$build/bvx-scan" -i lan0 --json --ping "${tool#*/}" ;;
    scan_once/*) measure "$tool" "$run" "$build/scan_once" -i lan0 --ping "${tool#*/}" ;;
    fping) measure "$tool" "$run" fping -a -q -g "$net.0/24" ;;
    nmap)
      if ((hang)); then
        measure "$tool" "$run" nmap -sn -n "$net.0/24"
      else
        measure "$tool" "$run" nmap -sn "$net.0/24"
      fi
      ;;
    arp-scan) measure "$tool" "$run" arp-scan -I lan0 -l ;;
    esac
    count_devices "$tool" "$work/${tool//\//-}.$run.out" >"$work/${tool//\//-}.$run.count"
    count_names "$tool" "$work/${tool//\//-}.$run.out" >"$work/${tool//\//-}.$run.names"
  done
done

# The floor that the scanner's fixed waits set: the sweep's one 1-second ping wait per
# wave of 128 pings for the system engine (one wave for the socket engines, which send
# all 254 at once), or, when longer, the first reply (a few milliseconds in) plus the
# 3-second hostname deadline that a hung reverse lookup takes, since names start as
# replies arrive.
waves=$(((254 + 127) / 128))
enrich=0
((hang)) && enrich=3
floor=$((waves > enrich ? waves : enrich))
socket_floor=$((1 > enrich ? 1 : enrich))

med() { # tool key [err|out]: the median of key over the runs
  local tool=${1//\//-} key=$2 file=${3:-err} run
  for ((run = 1; run <= runs; run++)); do kv "$key" "$work/$tool.$run.$file"; done | median
}
cpu() { # tool: the median of user+sys over the runs
  local tool=${1//\//-} run
  for ((run = 1; run <= runs; run++)); do
    echo "$(kv user_s "$work/$tool.$run.err") $(kv sys_s "$work/$tool.$run.err")"
  done | awk '{ print $1 + $2 }' | median
}
counts() { # tool [count|names]: min..max of the device or name counts
  local tool=${1//\//-} kind=${2:-count} run
  for ((run = 1; run <= runs; run++)); do cat "$work/$tool.$run.$kind"; done |
    sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print (lo == hi ? lo : lo ".." hi) }'
}

echo
echo "LAN $net.0/24: $hosts hosts (+ the scanner's own address), $runs runs per tool, medians"
echo "floor: system engine max($waves sweep waves x 1 s, first reply + $enrich s) = $floor s;" \
  "socket engines max(1 s, first reply + $enrich s) = $socket_floor s"
printf '%-17s %8s %8s %6s %8s %7s %7s %8s %7s\n' tool wall_s devices names cpu_s procs threads rss_MB floor_x
for tool in "${tools[@]}"; do
  wall=$(med "$tool" wall_s)
  ratio=-
  case $tool in
  */system) ratio=$(awk -v w="$wall" -v f="$floor" 'BEGIN { printf "%.2f", w / f }') ;;
  */socket | */raw) ratio=$(awk -v w="$wall" -v f="$socket_floor" 'BEGIN { printf "%.2f", w / f }') ;;
  esac
  printf '%-17s %8.2f %8s %6s %8.2f %7s %7s %8.1f %7s\n' "$tool" "$wall" "$(counts "$tool")" \
    "$(counts "$tool" names)" \
    "$(cpu "$tool")" "$(med "$tool" peak_procs)" "$(med "$tool" peak_threads)" \
    "$(awk -v k="$(med "$tool" peak_rss_kb)" 'BEGIN { print k / 1024 }')" "$ratio"
done
for tool in "${tools[@]}"; do
  [[ $tool == scan_once/* ]] || continue
  echo
  echo "$tool phases (medians): sweep $(med "$tool" sweep_s out) s," \
    "after the sweep (cache read, merge, enrichment) $(med "$tool" after_sweep_s out) s," \
    "ARP cache read alone $(med "$tool" arp_s out) s," \
    "CPU of the scanner process alone $(med "$tool" self_cpu_s out) s"
done
echo "cpu_s: user+sys of the tool and every child it reaped (the ping processes included);"
echo "procs: peak processes in the tool's tree; threads: peak threads of the tool's process."
