#!/usr/bin/env bash
# Soak: one full scan of a /16 (65,534 addresses; as root the sweep begins with two
# rounds of ARP requests, about 66 s) inside a wide test LAN, watching the scanner for
# zombie children, leaked descriptors and growing memory. Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/soak16.sh [-b BUILD_DIR] [-l LAN_ID] [-t scan_once|bvx-scan] [-p ENGINE] [-d]
  -b  build folder with bvx-bench-run, bvx-nbstat-responder and the scanner (default: build)
  -l  test-LAN id, any free one 1..250 (default 250); the LAN is 10.78.0.0/16, scanner 10.78.0.1
  -t  what scans: scan_once (default when built) or bvx-scan
  -p  ping engine: auto (default), socket (the scanner namespace's
      net.ipv4.ping_group_range is opened for it), raw or system
  -d  keep the kernel's neighbour-table limits as they are (default: raise them)
  -m  give up after this many minutes (default 60)
The sweep begins with the ARP sweep (about 66 s) and pings only the hosts that
answered it, whatever the engine. The kernel's neighbour-table limits
(gc_thresh1/2/3) are table-wide on Linux, not per namespace, so without -d they are
raised for the run and restored afterwards; nothing else outside the test LAN is
touched. With -d the socket engines run at the pace the default table allows.
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build id=250 tool='' engine=auto keep_limits=0 minutes=60
while getopts "b:l:t:p:m:dh" opt; do
  case $opt in
  p) engine=$OPTARG ;;
  d) keep_limits=1 ;;
  m) minutes=$OPTARG ;;
  b) build=$(cd "$OPTARG" && pwd) ;;
  l) id=$OPTARG ;;
  t) tool=$OPTARG ;;
  *)
    usage
    exit 2
    ;;
  esac
done
bench_check_id "$id"
bench_need_root soak16.sh
case $engine in auto | socket | raw | system) ;; *)
  usage
  exit 2
  ;;
esac
if ! [[ $minutes =~ ^[0-9]{1,3}$ ]] || ((minutes < 1)); then
  echo "-m needs a whole number of minutes" >&2
  exit 2
fi
if [[ -z $tool ]]; then
  if [[ -x $build/scan_once ]]; then tool=scan_once; else tool=bvx-scan; fi
fi
case $tool in
scan_once) command=("$build/scan_once" -i lan0 -v --ping "$engine") ;;
bvx-scan) command=("$build/bvx-scan" -i lan0 --json --ping "$engine") ;;
*)
  usage
  exit 2
  ;;
esac
bench_need_built "${command[0]}" "$build/bvx-bench-run" "$build/bvx-nbstat-responder"

ns=bvx$id-scan
limits=(net.ipv4.neigh.default.gc_thresh1 net.ipv4.neigh.default.gc_thresh2
  net.ipv4.neigh.default.gc_thresh3)
saved=()
for key in "${limits[@]}"; do saved+=("$(sysctl -n "$key")"); done

# shellcheck disable=SC2317 # called on exit, by bench_cleanup
bench_restore() {
  local i
  for i in "${!limits[@]}"; do sysctl -qw "${limits[$i]}=${saved[$i]}" || true; done
}
bench_lan_teardown "$id"

if ((keep_limits == 0)); then
  # Room for every address of the /16 at once, so that no entry is forced out mid-sweep.
  sysctl -qw net.ipv4.neigh.default.gc_thresh1=1024 net.ipv4.neigh.default.gc_thresh2=70000 \
    net.ipv4.neigh.default.gc_thresh3=140000
fi
echo "neighbour limits: $(sysctl -n "${limits[@]}" | tr '\n' ' ')" >&2

echo "bringing up wide LAN $id: 10.78.0.0/16 with 5 hosts" >&2
BVX_LAN_WIDE=1 BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder \
  bash "$root/testlan/testlan.sh" up "$id" 2 300,silent 4097,dns=soak-a.lan \
  40000,netbios=SOAKB 65000

# The group range is per namespace: open it in the scanner's alone.
[[ $engine != socket ]] || ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
# The neighbour table's entries now, and its forced collections and overflows since
# boot (summed over the per-CPU lines).
arp_stats() {
  local entries=0 forced=0 fulls=0 f
  while read -r -a f; do
    [[ ${f[0]} =~ ^[0-9a-f]+$ ]] || continue
    entries=$((16#${f[0]}))
    forced=$((forced + 16#${f[10]}))
    fulls=$((fulls + 16#${f[12]}))
  done </proc/net/stat/arp_cache
  echo "entries=$entries forced_gc_runs=$forced table_fulls=$fulls"
}
echo "neighbour table before: $(arp_stats)" >&2
echo "scanning 65,534 addresses with $tool, ping engine $engine (at most $minutes minutes); progress every 30 s:" >&2
# How far the sweep has come: the highest address in the scanner's neighbour table
# (the sweep goes in address order), with the table's machine-wide counters.
progress() {
  local last index
  while sleep 60 && [[ -e /run/netns/$ns ]]; do
    last=$(ip -n "$ns" neigh show dev lan0 | awk '{ print $1 }' | sort -t. -k3,3n -k4,4n | tail -1)
    [[ -n $last ]] || continue
    IFS=. read -r _ _ c d <<<"$last"
    index=$((c * 256 + d))
    echo "progress: up to $last (address $index of 65534); $(arp_stats)" >&2
  done
}
progress &
progress_pid=$!
status=0
ip netns exec "$ns" timeout "$((minutes * 60))" "$build/bvx-bench-run" --every-s 30 -- "${command[@]}" \
  >"$work/out" 2> >(tee "$work/err" >&2) || status=$?
kill "$progress_pid" 2>/dev/null || true
sleep 0.5 # let tee finish

zombies_left=0
for pid in $(ip netns pids "$ns"); do
  [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]] && zombies_left=$((zombies_left + 1))
done
rss=$(awk '/^t=/ { for (i = 1; i <= NF; i++) if ($i ~ /^rss_kb=/) print substr($i, 8) }' "$work/err")
devices=-
if [[ $tool == scan_once ]]; then devices=$(kv devices "$work/out"); else devices=$(grep -o '"ip"' "$work/out" | wc -l); fi

echo
echo "soak: /16 scan with $tool, ping engine $engine, exit status $status"
echo "  neighbour table   after: $(arp_stats) (forced_gc_runs and table_fulls count since boot)"
echo "  duration          $(kv wall_s "$work/err") s (floor: 65,533 ARP requests and 65,528 repeats at 2,000 a second + 1 s wait = 66.5 s)"
echo "  devices found     $devices (expected 6: 10.78.0.1 itself, .0.2, .1.44 silent, .16.1, .156.64, .253.232)"
echo "  CPU (user+sys)    $(kv user_s "$work/err") + $(kv sys_s "$work/err") s, ping processes included"
echo "  processes         peak $(kv peak_procs "$work/err") in the scanner's tree; threads peak $(kv peak_threads "$work/err")"
echo "  zombie children   peak $(kv peak_zombies "$work/err") during, $(kv last_zombies "$work/err") at the last sample, $zombies_left left in the namespace after"
echo "  open descriptors  peak $(kv peak_fds "$work/err"), $(kv last_fds "$work/err") at the last sample"
echo "  resident memory   peak $(kv peak_rss_kb "$work/err") kB; every 30 s: $(echo "$rss" | tr '\n' ' ')"
if [[ $tool == scan_once ]]; then
  echo "  devices:"
  grep -v '=' "$work/out" | sed 's/^/    /' || true
fi
exit "$status"
