#!/usr/bin/env bash
# The ARP sweep for root and for a normal user: scans of a /22 or /16 test LAN with 200
# hosts by bvx-scan as root, by bvx-scan as nobody beside a copy of bvx-arp-sweep that
# holds cap_net_raw+p, by that helper alone as nobody, and by `arp-scan -l` as root, each
# with a cold neighbour table, all in the LAN's scanner namespace. Counts the hosts each
# found with their right MAC. Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/arp_helper_bench.sh [-b BUILD_DIR] [-l LAN_ID] [-s 22|16] [-n RUNS] [-f]
  -b  build folder holding bvx-scan, bvx-arp-sweep, bvx-bench-run and
      bvx-nbstat-responder (default: build)
  -l  test-LAN id, a free one (default 160); the LAN is 10.78.0.0/22 or /16
  -s  prefix length of the LAN: 22 (hosts at every fifth address from .0.2) or 16
      (every 327th) (default 22)
  -n  runs of each (default 3; the table shows medians)
  -f  also bvx-scan as nobody with the helper left without its capability (the
      fallback: paced by the neighbour table, minutes for a /16 on default limits)
Whether a scan uses the ARP sweep at all depends on the machine's neighbour-table
limits (gc_thresh2), which are shared by every namespace: the script prints them and
never changes them.
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build id=160 plen=22 runs=3 fallback=0
while getopts "b:l:s:n:fh" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  l) id=$OPTARG ;;
  s) plen=$OPTARG ;;
  n) runs=$OPTARG ;;
  f) fallback=1 ;;
  *)
    usage
    exit 2
    ;;
  esac
done
bench_check_id "$id"
[[ $plen == 22 || $plen == 16 ]] || {
  usage
  exit 2
}
bench_check_runs "$runs" 20
bench_need_root arp_helper_bench.sh
bench_need_built "$build/bvx-scan" "$build/bvx-arp-sweep" "$build/bvx-bench-run" \
  "$build/bvx-nbstat-responder"
bench_need_tools arp_helper_bench.sh arp-scan

ns=bvx$id-scan
bench_lan_teardown "$id"
# The programs side by side in a folder of the build tree (a copy holds no capability).
folder=$(mktemp -d "$build/arp-helper-bench.XXXXXX")
# shellcheck disable=SC2317 # called on exit, by bench_cleanup
bench_restore() { rm -rf "$folder"; }
chmod 755 "$folder"
cp "$build/bvx-scan" "$build/bvx-arp-sweep" "$folder/"
setcap cap_net_raw+p "$folder/bvx-arp-sweep"

step=5
((plen == 22)) || step=327
readonly OUIS=(00:03:93 b8:27:eb 00:50:56 00:00:0c)
specs=()
for ((k = 0; k < 200; k++)); do
  n=$((2 + step * k))
  specs+=("$n")
  printf '10.78.%d.%d %s:78:%02x:%02x\n' $((n >> 8)) $((n & 255)) "${OUIS[n % 4]}" \
    $((n >> 8)) $((n & 255)) >>"$work/hosts"
done
sort "$work/hosts" >"$work/expected"
echo "bringing up LAN $id: 200 hosts in 10.78.0.0/$plen" >&2
BVX_LAN_WIDE=$plen BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder \
  bash "$root/testlan/testlan.sh" up "$id" "${specs[@]}" >&2 2> >(grep -v 'Peer netns' >&2)
ip netns exec "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"
read -r gc1 gc2 gc3 <<<"$(sysctl -n net.ipv4.neigh.default.gc_thresh{1,2,3} | tr '\n' ' ')"
ceiling=$((gc2 - (gc2 / 8 > 16 ? gc2 / 8 : 16)))
addresses=$(((1 << (32 - plen)) - 2))
echo "neighbour limits $gc1 $gc2 $gc3: ceiling $ceiling; the scan's $addresses addresses" \
  "$( ((addresses > ceiling)) && echo 'begin with the ARP sweep' || echo 'are pinged without it')" >&2

as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
# The helper's input: a FIFO it holds open itself, so it ends with its sweep.
mkfifo -m 666 "$work/input"
declare -A commands=(
  [bvx-scan_root]="$folder/bvx-scan -i lan0 --json"
  [bvx-scan_nobody_helper]="${as_nobody[*]} $folder/bvx-scan -i lan0 --json"
  [bvx-arp-sweep_nobody]="${as_nobody[*]} $folder/bvx-arp-sweep lan0"
  [arp-scan_-l_root]="arp-scan -I lan0 -l"
)
order=(bvx-scan_root bvx-scan_nobody_helper bvx-arp-sweep_nobody arp-scan_-l_root)
if ((fallback)); then
  order+=(bvx-scan_nobody_no_cap)
  commands[bvx-scan_nobody_no_cap]="${commands[bvx-scan_nobody_helper]}"
fi

# "IP MAC" pairs of each tool's output.
pairs() {
  case $1 in
  bvx-scan*) awk -F'"' '/"ip":/ { ip = $4 } /"mac":/ { print ip, $4 }' "$2" ;;
  bvx-arp-sweep*) awk 'NF == 2 && $1 != "sweep" { print $1, $2 }' "$2" ;;
  arp-scan*) awk -F'\t' 'NF >= 2 && $1 ~ /^10\.78\./ { print $1, $2 }' "$2" ;;
  esac
}

for tool in "${order[@]}"; do
  [[ $tool != bvx-scan_nobody_no_cap ]] || setcap -r "$folder/bvx-arp-sweep"
  for ((run = 1; run <= runs; run++)); do
    ip -n "$ns" neigh flush dev lan0 2>/dev/null || true
    # shellcheck disable=SC2086 # the command's words
    ip netns exec "$ns" "$build/bvx-bench-run" -- ${commands[$tool]} \
      0<>"$work/input" >"$work/out" 2>"$work/err" || true
    found=$(pairs "$tool" "$work/out" | sort | comm -12 - "$work/expected" | wc -l)
    echo "$tool $run wall_s=$(kv wall_s "$work/err") found=$found cpu_s=$(awk \
      -v u="$(kv user_s "$work/err")" -v s="$(kv sys_s "$work/err")" 'BEGIN { print u + s }')" \
      >>"$work/results"
  done
done

echo
echo "10.78.0.0/$plen, 200 hosts, $runs runs each (medians); found = hosts listed with their MAC"
printf '%-26s %8s %8s %8s\n' tool wall_s found cpu_s
for tool in "${order[@]}"; do
  printf '%-26s %8s %8s %8s\n' "${tool//_/ }" \
    "$(awk -v t="$tool" '$1 == t { split($3, a, "="); print a[2] }' "$work/results" | median)" \
    "$(awk -v t="$tool" '$1 == t { split($4, a, "="); print a[2] }' "$work/results" | median)" \
    "$(awk -v t="$tool" '$1 == t { split($5, a, "="); print a[2] }' "$work/results" | median)"
done
