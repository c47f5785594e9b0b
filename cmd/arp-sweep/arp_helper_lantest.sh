#!/usr/bin/env bash
# The ARP sweep for a normal user: bvx-scan runs as nobody on a /22 with 200 hosts,
# once with the helper holding cap_net_raw+p and once without it, and both scans must
# list every host with its MAC. Also: the helper has no capability left once its
# socket is open, and it ends when its standard input closes.
# Runs inside the scanner namespace of a test LAN built with BVX_LAN_WIDE=22 and hosts
# 2, 7, 12, ... (every fifth address from 10.78.0.2, 200 of them); see CMakeLists.txt.
# The capability goes only to a copy of the helper inside the build tree.
set -euo pipefail

usage() {
  echo "usage: run-in-lan.sh ID HOSTS... -- bash arp_helper_lantest.sh BVX_SCAN BVX_ARP_SWEEP" >&2
  exit 2
}
(($# == 2)) || usage
scan=$1 helper=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=testlan/check.sh
source "$here/../../testlan/check.sh"

readonly OUIS=(00:03:93 b8:27:eb 00:50:56 00:00:0c)
expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
for ((k = 0; k < 200; k++)); do
  n=$((2 + 5 * k))
  printf '10.78.%d.%d %s:78:%02x:%02x\n' $((n >> 8)) $((n & 255)) "${OUIS[n % 4]}" \
    $((n >> 8)) $((n & 255))
done | sort >"$expected"

# The two programs side by side in a folder of the build tree that nobody may enter:
# the scanner finds its helper beside itself, and copies carry no capability.
folder=$(mktemp -d "$(dirname "$helper")/arp-helper-lantest.XXXXXX")
trap 'rm -f "$expected"; rm -rf "$folder"' EXIT
chmod 755 "$folder"
cp "$scan" "$folder/bvx-scan"
cp "$helper" "$folder/bvx-arp-sweep"
# The unprivileged ICMP socket for nobody's group, in this namespace only.
sysctl -qw net.ipv4.ping_group_range="0 2147483647"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$@"; }

# Scans as nobody and checks that every host is listed with its MAC; prints the time.
scan_finds_every_mac() {
  ip neigh flush dev lan0 2>/dev/null || true
  local out start end
  out=$(mktemp)
  start=$(date +%s.%N)
  as_nobody "$folder/bvx-scan" -i lan0 --json >"$out" 2>/dev/null || {
    echo "bvx-scan failed" >&2
    rm -f "$out"
    return 1
  }
  end=$(date +%s.%N)
  echo "    scan took $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s" >&2
  local missing
  missing=$(awk -F'"' '/"ip":/ { ip = $4 } /"mac":/ { print ip, $4 }' "$out" | sort |
    comm -13 - "$expected")
  rm -f "$out"
  [[ -z $missing ]] || {
    echo "    missing: $(head -3 <<<"$missing" | tr '\n' ' ')..." >&2
    return 1
  }
}

# The packet socket's inodes (the last column of /proc/net/packet) among $1's descriptors.
holds_packet_socket() {
  local inode
  for inode in $(find "/proc/$1/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n'); do
    awk -v i="$inode" 'NR > 1 && $NF == i { found = 1 } END { exit !found }' /proc/net/packet &&
      return 0
  done
  return 1
}

# The scan uses the helper only for a range above the neighbour table's ceiling
# (gc_thresh2 less an eighth, at least 16): the table's limits are the machine's, so on
# a machine whose limits were raised a /22 is pinged directly instead.
read -r _ gc_thresh2 _ <<<"${BVX_LAN_NEIGH_THRESHOLDS:-128 512 1024}"
ceiling=$((gc_thresh2 - (gc_thresh2 / 8 > 16 ? gc_thresh2 / 8 : 16)))

# A scan as nobody that must start the helper: its child is seen while the scan runs.
scan_starts_the_helper() {
  ip neigh flush dev lan0 2>/dev/null || true
  # setpriv itself, not a function around it, so that $! is the scanner (setpriv execs it).
  setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    "$folder/bvx-scan" -i lan0 --json >/dev/null 2>&1 &
  local scanner=$! seen=0 i
  for ((i = 0; i < 500 && seen == 0; i++)); do
    pgrep -P "$scanner" -x bvx-arp-sweep >/dev/null && seen=1
    kill -0 "$scanner" 2>/dev/null || break
    sleep 0.01
  done
  wait "$scanner" || true
  ((seen))
}

# Starts the helper as nobody, finds it once it holds its packet socket and checks that
# it then has no capability at all and may gain none.
helper_holds_no_capability() {
  sleep 3 | as_nobody "$folder/bvx-arp-sweep" lan0 >/dev/null &
  local child='' status='' i
  for ((i = 0; i < 200; i++)); do
    child=$(pgrep -u nobody -x bvx-arp-sweep || true)
    if [[ -n $child ]] && holds_packet_socket "$child"; then
      # The sets are emptied right after the bind; a moment later they must be.
      sleep 0.05
      status=$(cat "/proc/$child/status" 2>/dev/null || true)
      break
    fi
    sleep 0.01
  done
  wait || true
  [[ -n $status ]] || {
    echo "    never saw the helper with its socket open" >&2
    return 1
  }
  grep -E '^(CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs):' <<<"$status" | sed 's/^/    /' >&2
  grep -q $'^CapInh:\t0000000000000000$' <<<"$status" &&
    grep -q $'^CapPrm:\t0000000000000000$' <<<"$status" &&
    grep -q $'^CapEff:\t0000000000000000$' <<<"$status" &&
    grep -q $'^NoNewPrivs:\t1$' <<<"$status"
}

# The helper, started as nobody with an input that closes after 0.3 s, ends well before
# its 1,021 addresses have all ended, and cleanly.
helper_ends_with_its_input() {
  local out status=0 lines
  out=$(mktemp)
  sleep 0.3 | as_nobody "$folder/bvx-arp-sweep" lan0 >"$out" || status=$?
  lines=$(wc -l <"$out")
  head -1 "$out" | sed 's/^/    first line: /' >&2
  echo "    $lines lines, exit status $status" >&2
  [[ $(head -1 "$out") == "sweep 10.78.0.1/22" ]] && ((status == 0 && lines < 1022))
  local ok=$?
  rm -f "$out"
  return $ok
}

check "the scanner sits on 10.78.0.1/22" bash -c 'ip -4 addr show dev lan0 | grep -q "inet 10.78.0.1/22 "'
setcap cap_net_raw+p "$folder/bvx-arp-sweep"
check "getcap shows the helper's capability" \
  bash -c "getcap '$folder/bvx-arp-sweep' | grep -q 'cap_net_raw=p'"
check "as nobody through the helper, every host is found with its MAC" scan_finds_every_mac
if ((ceiling < 1022)); then
  check "the scan of 1,022 addresses starts the helper (ceiling $ceiling)" scan_starts_the_helper
else
  echo "# the neighbour table's ceiling is $ceiling here: a /22 is pinged without ARP sweep"
fi
check "the helper holds no capability once its socket is open" helper_holds_no_capability
check "the helper ends when its input closes" helper_ends_with_its_input
setcap -r "$folder/bvx-arp-sweep"
refuses_without_capability() {
  local message status=0
  message=$(as_nobody "$folder/bvx-arp-sweep" lan0 </dev/null 2>&1 >/dev/null) || status=$?
  echo "    $message (exit status $status)" >&2
  ((status == 3)) && [[ $message == *"no CAP_NET_RAW"* ]]
}
check "the helper without its capability refuses to sweep" refuses_without_capability
check "as nobody without the capability, the scan falls back and finds every MAC" \
  scan_finds_every_mac
checks_passed
