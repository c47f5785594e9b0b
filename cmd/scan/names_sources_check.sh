#!/usr/bin/env bash
# bvx-scan --json in the test LAN it runs in, with probes and with --no-probes: the names
# of hosts 2 to 4 with their sources. With probes every racer's name is kept, a NetBIOS
# name that comes after the DNS answer too; without, the race ends at its first name,
# which comes with its source. Registered as bvx_scan_name_sources_lantest with its hosts
# in cmd/scan/CMakeLists.txt:
#   2: reverse DNS, NetBIOS and multicast DNS all name it
#   3: reverse DNS at once, NetBIOS 600 ms later
#   4: reverse DNS hangs, NetBIOS names it
# usage: run-in-lan.sh ID HOSTS... -- bash names_sources_check.sh PATH-OF-bvx-scan
set -euo pipefail
scan=${1:?usage: names_sources_check.sh PATH-OF-bvx-scan}
p=${BVX_LAN_PREFIX:?run inside a test LAN (testlan/run-in-lan.sh)}

failures=0
check() { # what got want
  if [[ $2 == "$3" ]]; then
    echo "ok - $1: $2"
  else
    echo "FAIL - $1: '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}
# "source:name" of every name of host $2 in the JSON $1, sorted, space-separated.
names() {
  jq -r --arg ip "$p.$2" '.[] | select(.ip == $ip) | [.names[] | "\(.source):\(.name)"] |
    sort | join(" ")' <<<"$1"
}
hostname_of() { jq -r --arg ip "$p.$2" '.[] | select(.ip == $ip) | .hostname' <<<"$1"; }

probed=$("$scan" -i "$BVX_LAN_IFACE" --json)
check "host 2, probes" "$(names "$probed" 2)" "dns:two.test.lan mdns:two.local netbios:TWO"
check "host 3, probes" "$(names "$probed" 3)" "dns:three.test.lan netbios:THREE"
check "host 3's hostname, probes" "$(hostname_of "$probed" 3)" "three.test.lan"
check "host 4, probes" "$(names "$probed" 4)" "netbios:FOUR"

plain=$("$scan" -i "$BVX_LAN_IFACE" --json --no-probes)
# Whichever racer answered first names host 2; it is the one name, and the hostname.
first=$(names "$plain" 2)
check "host 2, no probes: one name" "$(wc -w <<<"$first")" "1"
check "host 2, no probes: its hostname" "${first#*:}" "$(hostname_of "$plain" 2)"
check "host 3, no probes" "$(names "$plain" 3)" "dns:three.test.lan"
check "host 4, no probes" "$(names "$plain" 4)" "netbios:FOUR"
echo "$failures failure(s)"
((failures == 0))
