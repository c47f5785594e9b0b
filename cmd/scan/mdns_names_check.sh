#!/usr/bin/env bash
# One bvx-scan of a test LAN whose hosts answer multicast DNS in different ways; checks
# the host-name column. Registered as the ctest test bvx_scan_mdns_lantest; expects
#   2,mdns=avahi:avahi-two 3,mdns=avahi:avahi-three 4,mdns=mcast:mcast-four
#   5,mdns=unicast:unicast-five 6,mdns=bad:bad-six 7 8,mdns=mcast:<b>x</b>
# usage: run-in-lan.sh ID <hosts above> -- bash mdns_names_check.sh PATH-OF-bvx-scan
set -euo pipefail
scan=${1:?usage: mdns_names_check.sh PATH-OF-bvx-scan}
p=${BVX_LAN_PREFIX:?run inside a test LAN (testlan/run-in-lan.sh)}

out=$("$scan" -i "$BVX_LAN_IFACE")
echo "$out"
failures=0
expect_name() {
  local got
  got=$(awk -v ip="$1" '$1 == ip { print $3 }' <<<"$out")
  if [[ $got == "$2" ]]; then
    echo "ok - $1 is named '$2'"
  else
    echo "FAIL - $1 is named '$got', expected '$2'"
    failures=$((failures + 1))
  fi
}
expect_name "$p.2" avahi-two.local
expect_name "$p.3" avahi-three.local
expect_name "$p.4" mcast-four.local
expect_name "$p.5" unicast-five.local
expect_name "$p.6" -
expect_name "$p.7" -
expect_name "$p.8" '<b>x</b>.local'
echo "$failures failure(s)"
((failures == 0))
