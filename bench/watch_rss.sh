#!/usr/bin/env bash
# Memory and threads of a long `bvx-scan --watch 5` run inside a test LAN of mixed hosts:
# samples the process's resident size (VmRSS) and its threads every few seconds, prints
# each sample and then the first, last, lowest and highest resident size, the growth
# between the first and the last minute, and the most threads seen. Needs root.
#
#   usage: bench/watch_rss.sh [-b BUILD_DIR] [-m MINUTES] [-l LAN_ID] [-s SECONDS]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build minutes=10 id=211 every=10
while getopts "b:m:l:s:" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  m) minutes=$OPTARG ;;
  l) id=$OPTARG ;;
  s) every=$OPTARG ;;
  *)
    sed -n 2,7p "$0" >&2
    exit 2
    ;;
  esac
done
if ! [[ $minutes =~ ^[0-9]{1,3}$ && $every =~ ^[0-9]{1,3}$ ]] || ((minutes < 1 || every < 1)); then
  echo "minutes and seconds must be whole numbers from 1" >&2
  exit 2
fi
bench_check_id "$id"
bench_need_root watch_rss.sh
bench_need_built "$build/bvx-scan" "$build/bvx-nbstat-responder" "$build/bvx-mdns-responder"
export BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder BVX_MDNS_RESPONDER=$build/bvx-mdns-responder
bench_lan_teardown "$id"

# A router-like host with a name, NetBIOS-only and mDNS-only hosts, a host that drops
# echo, nameless hosts and a hung reverse lookup: every kind of lookup on every tick.
bash "$root/testlan/testlan.sh" up "$id" 2,dns=router.lan 3,netbios=NASBOX 4,mdns=mcast:printer \
  5,silent 6 7 8,dns=hang 9,dns=pc-nine.lan,netbios=PCNINE 10,mdns=unicast:phone \
  11,udp137=drop 12,dns=hang,netbios=TV@300 >/dev/null
# A copy of the program, so that a rebuild while it runs changes nothing.
cp "$build/bvx-scan" "$work/bvx-scan"
ip netns exec "bvx$id-scan" "$work/bvx-scan" -i lan0 --watch 5 >"$work/out" 2>"$work/err" &
pid=$!
samples=$((minutes * 60 / every))
echo "seconds rss_kb threads"
for ((i = 0; i <= samples; i++)); do
  kill -0 "$pid" 2>/dev/null || {
    echo "bvx-scan ended early:" >&2
    cat "$work/err" >&2
    exit 1
  }
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  threads=$(find "/proc/$pid/task" -mindepth 1 -maxdepth 1 | wc -l)
  echo "$((i * every)) $rss $threads" | tee -a "$work/samples"
  ((i == samples)) || sleep "$every"
done
kill -INT "$pid"
wait "$pid" || true
# The sample at 0 s is taken before the first scan has begun: it is left out.
awk -v per_minute=$((60 / every)) '
  NR > 1 { k++; r[k] = $2; if ($3 > th) th = $3; if (k == 1 || $2 < lo) lo = $2; if ($2 > hi) hi = $2 }
  END {
    n = per_minute < 1 ? 1 : per_minute; if (n > k) n = k
    for (i = 1; i <= n; i++) { first += r[i]; last += r[k - n + i] }
    printf "rss_first_kb=%d rss_last_kb=%d rss_min_kb=%d rss_max_kb=%d growth_first_to_last_minute_kb=%.0f max_threads=%d\n",
      r[1], r[k], lo, hi, (last - first) / n, th
  }' "$work/samples"
echo "ticks printed: $(grep -c . "$work/out" || true) lines of output"
