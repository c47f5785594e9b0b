#!/usr/bin/env bash
# Times the hostname race per kind of host, with and without multicast DNS asked, inside
# a test LAN (default LAN 212, 10.77.212.0/24, beyond every test tree's default range).
# usage: bench/hostname_bench.sh [-b build] [-n 10] [-l 212]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build rounds=10 lan=212
while getopts b:n:l: opt; do
  case $opt in
  b) build=$OPTARG ;;
  n) rounds=$OPTARG ;;
  l) lan=$OPTARG ;;
  *) exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
export BVX_NBSTAT_RESPONDER=$build/bvx-nbstat-responder BVX_MDNS_RESPONDER=$build/bvx-mdns-responder
p=10.77.$lan
# 2 DNS name; 3 NetBIOS name; 4 nothing (every port refused); 5 NetBIOS port dropped;
# 6 answers multicast DNS only wrongly; 7 Avahi and a DNS name; 8 Avahi only;
# 250 no host at all.
exec bash "$here/../testlan/run-in-lan.sh" "$lan" 2,dns=bench-dns.test.lan 3,netbios=BENCHNB 4 \
  5,udp137=drop 6,mdns=bad:wrong 7,dns=bench-seven.test.lan,mdns=avahi:bench-avahi7 \
  8,mdns=avahi:bench-avahi8 -- \
  "$build/hostname_race" -n "$rounds" "$p.2" "$p.3" "$p.4" "$p.5" "$p.6" "$p.7" "$p.8" "$p.250"
