#!/usr/bin/env bash
# bvx-scan --watch inside a test LAN (hosts 2 and 3,silent) while the scanner's link is
# deleted and made again: the tick without its link prints the error and marks nothing
# gone, and the run goes on with the link back. Registered as the ctest test
# bvx_scan_watch_link_lantest; usage: watch_link_lantest.sh BVX_SCAN
set -euo pipefail

scan=${1:?usage: watch_link_lantest.sh BVX_SCAN}
[[ -n ${BVX_LAN_PREFIX:-} && -n ${BVX_LAN_ID:-} ]] || {
  echo "run through testlan/run-in-lan.sh" >&2
  exit 2
}
p=$BVX_LAN_PREFIX
switch=bvx$BVX_LAN_ID-sw
# shellcheck source=testlan/check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../testlan/check.sh"

out=$(mktemp)
err=$(mktemp)
"$scan" -i lan0 --watch 3 >"$out" 2>"$err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out" "$err"' EXIT

# Polls (at most 60 s) until FILE holds a line matching PATTERN.
shows() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qE "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

check "the first tick lists the LAN" shows "$out" 'scan #1: 3 devices, [0-9]+ new, 0 gone'
mac=$(</sys/class/net/lan0/address)
ip link del lan0
check "the tick without its link prints why and that it tries again" shows "$err" \
  'scan failed: scanning lan0: the interface is gone; trying again at the next tick'

# The link as testlan.sh made it.
ip -n "$switch" link add up0 type veth peer name lan0 address "$mac" netns "bvx$BVX_LAN_ID-scan"
ip -n "$switch" link set up0 addrgenmode none
ip -n "$switch" link set up0 master br0 up
ip link set lan0 addrgenmode none
ip addr add "$p.1/24" dev lan0
ip link set lan0 up
check "with the link back the run goes on, nothing new and nothing gone" shows "$out" \
  'scan #2: 3 devices, 0 new, 0 gone'
check "no tick ever marked a device gone" bash -c "! grep -E 'scan #[0-9]+: .* [1-9][0-9]* gone' '$out'"

kill -INT "$pid"
wait "$pid" || true
trap 'rm -f "$out" "$err"' EXIT
checks_passed
