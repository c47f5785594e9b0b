#!/usr/bin/env bash
# One bvx-scan of the test LAN it runs in; checks the host-name column of each host named
# on the command line as N=NAME (the host BVX_LAN_PREFIX.N; NAME "-" for none). Registered
# as the ctest tests bvx_scan_mdns_lantest and bvx_scan_mdns_spoof_lantest, each with the
# hosts and names in cmd/scan/CMakeLists.txt.
# usage: run-in-lan.sh ID HOSTS... -- bash names_check.sh PATH-OF-bvx-scan N=NAME...
set -euo pipefail
scan=${1:?usage: names_check.sh PATH-OF-bvx-scan N=NAME...}
shift
(($# > 0)) || { echo "usage: names_check.sh PATH-OF-bvx-scan N=NAME..." >&2; exit 2; }
p=${BVX_LAN_PREFIX:?run inside a test LAN (testlan/run-in-lan.sh)}

out=$("$scan" -i "$BVX_LAN_IFACE")
echo "$out"
failures=0
for expected in "$@"; do
  ip=$p.${expected%%=*}
  name=${expected#*=}
  got=$(awk -v ip="$ip" '$1 == ip { print $3 }' <<<"$out")
  if [[ $got == "$name" ]]; then
    echo "ok - $ip is named '$name'"
  else
    echo "FAIL - $ip is named '$got', expected '$name'"
    failures=$((failures + 1))
  fi
done
echo "$failures failure(s)"
((failures == 0))
