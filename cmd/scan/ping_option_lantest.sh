#!/usr/bin/env bash
# bvx-scan --ping inside a test LAN (hosts 2 and 3,silent): a forced engine that cannot
# open ends the run with the engine's name and the reason; one that opens scans.
# Registered as the ctest test bvx_scan_ping_lantest; usage: ping_option_lantest.sh BVX_SCAN
set -euo pipefail

scan=${1:?usage: ping_option_lantest.sh BVX_SCAN}
[[ -n ${BVX_LAN_PREFIX:-} ]] || {
  echo "run through testlan/run-in-lan.sh" >&2
  exit 2
}
p=$BVX_LAN_PREFIX
range=/proc/sys/net/ipv4/ping_group_range
saved=$(<"$range")
trap 'echo "$saved" >"$range"' EXIT
# shellcheck source=testlan/check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../testlan/check.sh"

# Runs bvx-scan with the arguments given; keeps status, output and error text.
run() {
  status=0
  out=$("$@" 2>"$err_file") || status=$?
  err=$(<"$err_file")
}
err_file=$(mktemp)
trap 'echo "$saved" >"$range"; rm -f "$err_file"' EXIT

fails_with() { ((status == 1)) && [[ $err == "Error: $1" ]]; }
found() { ((status == 0)) && grep -q "\"ip\": *\"$1\"" <<<"$out"; }
not_found() { ! grep -q "\"ip\": *\"$1\"" <<<"$out"; }

echo "1 0" >"$range"
run "$scan" -i lan0 --ping socket
check "socket with the group range closed: error names the engine and the range" fails_with \
  'ping engine socket: opening an ICMP datagram socket: Permission denied (group 0 is outside net.ipv4.ping_group_range "1 0")'

run setpriv --reuid=nobody --regid=nogroup --clear-groups "$scan" -i lan0 --ping raw
check "raw without CAP_NET_RAW: error names the engine and the capability" fails_with \
  'ping engine raw: opening a raw ICMP socket: Operation not permitted (needs CAP_NET_RAW)'

run "$scan" -i lan0 --ping raw --json
check "raw as root scans and finds host 2" found "$p.2"

echo "0 2147483647" >"$range"
run "$scan" -i lan0 --ping socket --json
check "socket with the range open finds host 2" found "$p.2"
check "socket with the range open finds the silent host 3 through the cache" found "$p.3"
check "socket with the range open reports no absent host" not_found "$p.4"

checks_passed
