#!/usr/bin/env bash
# Checks the test LAN from inside its scanner namespace with system tools only.
# Registered as the ctest test testlan_selftest (LAN number 1); expects the hosts
#   2 3,silent 4,dns=alpha.lan 5,dns=hang 6,netbios=NBSIX 7,udp137=drop
#   static=9@02:00:5e:00:00:09 static-out=192.168.200.7@02:00:5e:00:00:07
#   10,echo=twice 11,echo=from-12
set -euo pipefail

usage() {
  echo "usage: run-in-lan.sh 1 <hosts above> -- bash selftest.sh" >&2
  exit 2
}
[[ -n ${BVX_LAN_PREFIX:-} && -n ${BVX_LAN_ID:-} ]] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
p=$BVX_LAN_PREFIX
failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

answers_ping() { ping -c 1 -W 1 "$1" >/dev/null 2>&1; }
silent_to_ping() { ! answers_ping "$1"; }
neigh_has() { ip neigh show "$1" dev lan0 | grep -q "lladdr $2"; }
neigh_permanent() { ip neigh show "$1" dev lan0 | grep -q "lladdr $2 PERMANENT"; }
ptr_name_is() { [[ $(getent hosts "$1" | awk '{print $2}') == "$2" ]]; }
lookup_hangs() {
  local status=0
  timeout 2 getent hosts "$1" >/dev/null || status=$?
  ((status == 124))
}
# Two echo requests (iputils ping, which ends at the last reply: the first request's
# extra reply is the one seen); prints ping's reply lines.
ping_lines() { ping -c 2 -i 0.3 -W 2 "$1" 2>&1 | grep 'bytes from' || true; }
answers_twice() { ping_lines "$1" | grep -q "from $1: .*DUP!"; }
# The request to $1 is answered by $1 and, once more, from $2.
answers_also_from() {
  local lines
  lines=$(ping_lines "$1")
  grep -q "from $1: " <<<"$lines" && grep -q "from $2: .*DIFFERENT ADDRESS" <<<"$lines"
}
has_address() { ip -br addr show dev lan0 | grep -qF " $1"; }
no_ipv6_address() { [[ -z $(ip -6 addr show dev lan0) ]]; }

# One NetBIOS node-status request for "*" (50 bytes), as a scanner sends it; prints the
# reply's first name, or exits with timeout's 124 when nothing came back within 2 s.
nbstat() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  timeout 2 bash -c '
    set -o pipefail
    exec 3<>"/dev/udp/$1/137"
    printf "\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x20CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\x00\x00\x21\x00\x01" >&3
    head -c 75 <&3 | tail -c 18 | head -c 15' _ "$1"
}
nbstat_name_is() { [[ $(nbstat "$1" | tr -d " ") == "$2" ]]; }
nbstat_times_out() {
  local status=0
  nbstat "$1" >/dev/null 2>&1 || status=$?
  ((status == 124))
}
nbstat_refused_at_once() {
  local status=0
  nbstat "$1" >/dev/null 2>&1 || status=$?
  ((status != 0 && status != 124))
}

check "the scanner has $p.1/24 on lan0" has_address "$p.1/24"
check "no IPv6 address on lan0" no_ipv6_address
check "host 2 answers ping" answers_ping "$p.2"
check "silent host 3 does not answer ping" silent_to_ping "$p.3"
check "silent host 3 is in the ARP cache with its Cisco MAC" \
  neigh_has "$p.3" "$(printf '00:00:0c:77:%02x:03' "$BVX_LAN_ID")"
check "host 4 has the PTR name alpha.lan" ptr_name_is "$p.4" alpha.lan
check "host 5's reverse lookup hangs" lookup_hangs "$p.5"
check "host 6 answers node status with NBSIX" nbstat_name_is "$p.6" NBSIX
check "host 7 drops UDP 137" nbstat_times_out "$p.7"
check "host 2 refuses UDP 137 at once" nbstat_refused_at_once "$p.2"
check "static entry 9 is permanent" neigh_permanent "$p.9" 02:00:5e:00:00:09
check "static entry outside the subnet is permanent" neigh_permanent 192.168.200.7 02:00:5e:00:00:07

check "host 10 answers each echo request twice" answers_twice "$p.10"
check "host 11 answers as itself and again from $p.12" answers_also_from "$p.11" "$p.12"
check "no host 12 exists" silent_to_ping "$p.12"

check "add-host brings up host 20" bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 20,dns=late.lan
check "host 20 answers ping" answers_ping "$p.20"
check "host 20 has the PTR name late.lan" ptr_name_is "$p.20" late.lan
check "del-host removes host 20" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 20
check "host 20 is gone" silent_to_ping "$p.20"

echo "$failures failure(s)"
((failures == 0))
