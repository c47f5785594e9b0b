#!/usr/bin/env bash
# A host cannot name another through multicast DNS: host 2 drops UDP 137 and 5353, host 3
# answers every multicast question about host 2's address with its own name, host 4
# answers for itself. bvx-scan must name host 4 and leave hosts 2 and 3 nameless.
# Registered as the ctest test bvx_scan_mdns_spoof_lantest; expects
#   2,udp137=drop,udp5353=drop 3,mdns=mcast:spoofer,mdns-for=2 4,mdns=mcast:honest
# usage: run-in-lan.sh ID <hosts above> -- bash mdns_spoof_check.sh PATH-OF-bvx-scan
set -euo pipefail
scan=${1:?usage: mdns_spoof_check.sh PATH-OF-bvx-scan}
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
expect_name "$p.2" -
expect_name "$p.3" -
expect_name "$p.4" honest.local
echo "$failures failure(s)"
((failures == 0))
