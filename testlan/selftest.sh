#!/usr/bin/env bash
# Checks the test LAN from inside its scanner namespace with system tools only.
# Registered as the ctest test testlan_selftest (LAN number 1); expects the hosts
#   2 3,silent 4,dns=alpha.lan 5,dns=hang 6,netbios=NBSIX 7,udp137=drop
#   static=9@02:00:5e:00:00:09 static-out=192.168.200.7@02:00:5e:00:00:07
#   10,mdns=avahi:self-avahi 11,mdns=mcast:selfmcast 12,mdns=unicast:selfuni
#   13,mdns=bad:selfbad
#   14,echo=twice 15,echo=from-16
#   17,netbios-raw=3d1b5d07c29b00 18,mdns-raw=unicast:6be281a678c285fe
#   40,kind=printer 41,kind=router 42,kind=nas 43,kind=winpc 44,kind=tvstick 45,kind=airplay
#   46,kind=laptop 47,kind=phone 48,kind=speaker 49,kind=camera
#   "50,http=Admin Page@8080,listen=7000+8009,ssh,ttl=128"
# and, at its end, makes the LAN an IPv6 one with add-host (ipv6-router and hosts 25..27).
set -euo pipefail

usage() {
  echo "usage: run-in-lan.sh 1 <hosts above> -- bash selftest.sh" >&2
  exit 2
}
[[ -n ${BVX_LAN_PREFIX:-} && -n ${BVX_LAN_ID:-} ]] || usage
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
p=$BVX_LAN_PREFIX
# shellcheck source=testlan/check.sh
source "$here/check.sh"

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
# The reply's first name as hex bytes (NULs cannot live in a shell variable).
nbstat_hex_is() { [[ $(nbstat "$1" | od -An -v -tx1 | tr -d ' \n') == "$2" ]]; }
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

# One multicast-DNS question for the PTR name of $1, sent straight to port 5353 of $2
# (default: $1 itself) from an ephemeral port; prints the first reply with unprintable
# bytes as dots, or exits with timeout's 124 when none came back within 1 s.
mdns_direct() {
  local a b c d to=${2:-$1}
  IFS=. read -r a b c d <<<"$1"
  # shellcheck disable=SC2016 # expanded by the inner shell
  timeout 1 bash -c '
    set -o pipefail
    exec 3<>"/dev/udp/$1/5353"
    label() { printf "\\\\x%02x%s" "${#1}" "$1"; }
    printf "\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00$(label "$2")$(label "$3")$(label "$4")$(label "$5")\x07in-addr\x04arpa\x00\x00\x0c\x00\x01" >&3
    dd bs=9000 count=1 <&3 2>/dev/null | tr -c "[:print:]" .' _ "$to" "$d" "$c" "$b" "$a"
}
mdns_direct_names() { mdns_direct "$1" | grep -qF "$2"; }
# Host $2 answers a question about $1's address with $3.
mdns_names_another() { mdns_direct "$1" "$2" | grep -qF "$3"; }
mdns_direct_silent() {
  local status=0
  mdns_direct "$1" >/dev/null 2>&1 || status=$?
  ((status == 124))
}
mdns_refused_at_once() {
  local status=0
  mdns_direct "$1" >/dev/null 2>&1 || status=$?
  ((status != 0 && status != 124))
}
host_joined_mdns_group() {
  ip -n "bvx$BVX_LAN_ID-h$1" maddr show dev eth0 | grep -qF 224.0.0.251
}
# Remembers the pid of host $1's multicast-DNS responder in RESPONDER_PID; true while it runs.
responder_runs() {
  read -r RESPONDER_PID <"${BVX_TESTLAN_RUN:-/run/bvx-testlan}/$BVX_LAN_ID/mdns-$1.pid" &&
    kill -0 "$RESPONDER_PID" 2>/dev/null
}
RESPONDER_PID=''
# A zombie waiting for its reaper counts as ended.
remembered_responder_ended() {
  [[ -n $RESPONDER_PID ]] || return 1
  local state
  state=$(awk '$1 == "State:" { print $2 }' "/proc/$RESPONDER_PID/status" 2>/dev/null || true)
  [[ -z $state || $state == Z || $state == X ]]
}
avahi_runs_in() {
  local pid
  for pid in $(ip netns pids "bvx$BVX_LAN_ID-h$1" 2>/dev/null); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == avahi-daemon* ]] && return 0
  done
  return 1
}
no_avahi_in() { ! avahi_runs_in "$1"; }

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
check "host 17 answers node status with raw bytes, padded with spaces" \
  nbstat_hex_is "$p.17" 3d1b5d07c29b002020202020202020
check "host 2 refuses UDP 137 at once" nbstat_refused_at_once "$p.2"
check "static entry 9 is permanent" neigh_permanent "$p.9" 02:00:5e:00:00:09
check "static entry outside the subnet is permanent" neigh_permanent 192.168.200.7 02:00:5e:00:00:07

check "host 14 answers each echo request twice" answers_twice "$p.14"
check "host 15 answers as itself and again from $p.16" answers_also_from "$p.15" "$p.16"
check "no host 16 exists" silent_to_ping "$p.16"

check "add-host brings up host 20" bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 20,dns=late.lan
check "host 20 answers ping" answers_ping "$p.20"
check "host 20 has the PTR name late.lan" ptr_name_is "$p.20" late.lan
check "del-host removes host 20" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 20
check "host 20 is gone" silent_to_ping "$p.20"
# A slow name server: no answer within half its delay, the name after it, and again so on
# the next lookup (nothing cached).
answers_late() {
  local status=0
  timeout 0.4 getent hosts "$1" >/dev/null || status=$?
  ((status == 124)) && [[ $(timeout 5 getent hosts "$1" | awk '{print $2}') == "$2" ]]
}
dns_responder_runs() {
  read -r RESPONDER_PID <"${BVX_TESTLAN_RUN:-/run/bvx-testlan}/$BVX_LAN_ID/dns-$1.pid" &&
    kill -0 "$RESPONDER_PID" 2>/dev/null
}
check "add-host brings up host 28 with a slow name server" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 28,dns=slow:slow28.lan@800
check "host 28's reverse lookup is answered slow28.lan late" answers_late "$p.28" slow28.lan
check "host 28's reverse lookup is answered late again" answers_late "$p.28" slow28.lan
check "host 28's name server runs" dns_responder_runs 28
check "del-host removes host 28 and its name server" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 28
check "host 28's name server has ended" remembered_responder_ended
check "a bad slow DNS delay is refused" \
  bash -c "! '$here/testlan.sh' add-host $BVX_LAN_ID 28,dns=slow:x.lan@soon 2>/dev/null"
# The wide LANs (BVX_LAN_WIDE=1 for the /16, 16..23 for that prefix) are built by the
# ARP helper's LAN test and the benchmarks; a prefix outside them is refused before
# anything of a running LAN is touched.
wide_refused() { ! BVX_LAN_WIDE=$1 bash "$here/testlan.sh" up "$BVX_LAN_ID" 2 2>/dev/null; }
check "BVX_LAN_WIDE=24 is refused" wide_refused 24
check "BVX_LAN_WIDE=8 is refused" wide_refused 8
check "the refusals left the LAN up" answers_ping "$p.2"

check "Avahi on host 10 answers a direct question with self-avahi.local" \
  mdns_direct_names "$p.10" self-avahi.local
check "host 10's Avahi runs in its own namespace" avahi_runs_in 10
check "host 11 has joined the multicast-DNS group" host_joined_mdns_group 11
check "host 11 answers no direct question" mdns_direct_silent "$p.11"
check "host 12 answers a direct question with selfuni.local" mdns_direct_names "$p.12" selfuni.local
check "host 13 answers a direct question" mdns_direct_names "$p.13" selfbad
# k, U+2066, x, U+0085 and the byte fe, each unprintable byte shown as a dot; the dot
# before "local" is the next label's length.
check "host 18 answers a direct question with its raw label bytes" \
  mdns_direct_names "$p.18" k...x....local
check "host 2 refuses UDP 5353 at once" mdns_refused_at_once "$p.2"
check "add-host brings up host 21 with Avahi" bash "$here/testlan.sh" add-host "$BVX_LAN_ID" \
  21,mdns=avahi:late-avahi
check "host 21's Avahi answers with late-avahi.local" mdns_direct_names "$p.21" late-avahi.local
check "del-host removes host 21" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 21
check "host 21's Avahi has ended" no_avahi_in 21
check "add-host brings up host 22 with a responder" bash "$here/testlan.sh" add-host \
  "$BVX_LAN_ID" 22,mdns=unicast:late
check "host 22's responder runs" responder_runs 22
check "del-host removes host 22 and its responder" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 22
check "host 22's responder has ended" remembered_responder_ended
check "add-host brings up host 23 dropping UDP 5353" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 23,udp5353=drop
check "add-host brings up host 24 answering for host 23" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 24,mdns=unicast:spoofer,mdns-for=23
check "host 23 drops UDP 5353 without a refusal" mdns_direct_silent "$p.23"
check "host 24 answers a question about host 23 with spoofer.local" \
  mdns_names_another "$p.23" "$p.24" spoofer.local
check "host 24 answers no question about itself" mdns_direct_silent "$p.24"
check "del-host removes host 23" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 23
check "del-host removes host 24" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 24

# --- hosts of real kinds ---
# The DNS-SD service types host $1's port 5353 enumerates, one a line.
dns_sd_types() {
  dig +short +time=1 +tries=2 -p 5353 "@$1" _services._dns-sd._udp.local PTR 2>/dev/null
}
# Host $1 enumerates at least the types $2... (without ".local.").
enumerates() {
  local host=$1 types type
  shift
  types=$(dns_sd_types "$host")
  for type in "$@"; do
    grep -qxF "$type.local." <<<"$types" || return 1
  done
}
# The first instance of type $2 on host $1, as dig prints it (\032 for a blank, which
# dig reads back the same way).
dns_sd_instance() {
  dig +short +time=1 +tries=2 -p 5353 "@$1" "$2.local" PTR 2>/dev/null | head -n 1
}
has_txt() {
  local instance
  instance=$(dns_sd_instance "$1" "$2")
  [[ -n $instance ]] &&
    dig +short +time=1 +tries=2 -p 5353 "@$1" "$instance" TXT 2>/dev/null | grep -qF "\"$3\""
}
# The instance's SRV record names port $3.
srv_port_is() {
  local instance
  instance=$(dns_sd_instance "$1" "$2")
  [[ -n $instance && $(dig +short +time=1 +tries=2 -p 5353 "@$1" "$instance" SRV 2>/dev/null) == "0 0 $3 "* ]]
}
# shellcheck disable=SC2016 # expanded by the inner shell
tcp_connect() { timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "$1" "$2" 2>/dev/null; }
tcp_all_open() {
  local host=$1 port
  shift
  for port in "$@"; do tcp_connect "$host" "$port" || return 1; done
}
tcp_refused() {
  local status=0
  tcp_connect "$1" "$2" || status=$?
  ((status != 0 && status != 124))
}
tcp_unanswered() {
  local status=0
  tcp_connect "$1" "$2" || status=$?
  ((status == 124))
}
page() { curl -s -m 2 --max-filesize 65536 "$@"; }
title_is() { [[ $(page "$1" | sed -n 's:.*<title>\(.*\)</title>.*:\1:p') == "$2" ]]; }
asks_login() {
  page -o /dev/null -D - "$1" | tr -d '\r' | grep -qixF "WWW-Authenticate: Basic realm=\"$2\""
}
description_has() { page "$1" | grep -qF "$2"; }
speaks_ssh() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  [[ $(timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/22"; head -c 8 <&3' _ "$1" 2>/dev/null) == SSH-2.0- ]]
}
# The LOCATION headers of the answers to one SSDP search for everything (MX 1).
ssdp_locations() {
  printf 'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n' |
    timeout 4 socat -T 3 - "UDP4-DATAGRAM:239.255.255.250:1900,ip-multicast-if=$p.1" 2>/dev/null |
    tr -d '\r' | sed -n 's/^LOCATION: *//Ip' | sort -u
}
ssdp_answers_include() { ssdp_locations | grep -qxF "$1"; }
# nmbd answers node status once it has claimed its names: polls for a few seconds.
nmb_names() {
  local i
  for ((i = 0; i < 10; i++)); do
    timeout 3 nmblookup -A "$1" 2>/dev/null | grep -qE "^[[:space:]]+$2[[:space:]]+<20>" && return 0
    sleep 0.5
  done
  return 1
}
KIND_PIDS=''
remember_kind_pids() {
  KIND_PIDS=$(cat "${BVX_TESTLAN_RUN:-/run/bvx-testlan}/$BVX_LAN_ID/kind-$1-"*.pid 2>/dev/null) &&
    [[ -n $KIND_PIDS ]]
}
remembered_kind_pids_ended() {
  local pid state
  [[ -n $KIND_PIDS ]] || return 1
  for pid in $KIND_PIDS; do
    state=$(awk '$1 == "State:" { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -z $state || $state == Z || $state == X ]] || return 1
  done
}

check "add-host brings up host 29 dropping TCP, with a listener on 80" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 29,tcp=drop,listen=80
check "host 29's listener gets no answer and no refusal" tcp_unanswered "$p.29" 80
check "del-host removes host 29" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 29

check "printer 40 enumerates _ipp, _printer and _pdl-datastream" \
  enumerates "$p.40" _ipp._tcp _printer._tcp _pdl-datastream._tcp
check "printer 40's _ipp TXT has ty=" has_txt "$p.40" _ipp._tcp "ty=Example LaserJet 400 M401dn"
check "printer 40's _ipp TXT has product=" \
  has_txt "$p.40" _ipp._tcp "product=(Example LaserJet 400 M401dn)"
check "printer 40's _ipp SRV names port 631" srv_port_is "$p.40" _ipp._tcp 631
check "printer 40 listens on 515, 631 and 9100" tcp_all_open "$p.40" 515 631 9100
check "printer 40's page is titled Printer Status" title_is "http://$p.40/" "Printer Status"
check "printer 40 refuses TCP 22" tcp_refused "$p.40" 22
check "router 41 describes an InternetGatewayDevice" description_has \
  "http://$p.41:49152/rootDesc.xml" "urn:schemas-upnp-org:device:InternetGatewayDevice:"
check "router 41's description names Home Router" \
  description_has "http://$p.41:49152/rootDesc.xml" "<friendlyName>Home Router</friendlyName>"
check "router 41's page is titled Router Login" title_is "http://$p.41/" "Router Login"
check "router 41 listens on 53" tcp_connect "$p.41" 53
check "NAS 42 describes a MediaServer" \
  description_has "http://$p.42:8200/rootDesc.xml" "urn:schemas-upnp-org:device:MediaServer:1"
check "NAS 42's description names Family NAS" \
  description_has "http://$p.42:8200/rootDesc.xml" "<friendlyName>Family NAS</friendlyName>"
check "one SSDP search is answered by router 41" \
  ssdp_answers_include "http://$p.41:49152/rootDesc.xml"
check "one SSDP search is answered by NAS 42" ssdp_answers_include "http://$p.42:8200/rootDesc.xml"
check "NAS 42 enumerates _smb, _afpovertcp and _device-info" \
  enumerates "$p.42" _smb._tcp _afpovertcp._tcp _device-info._tcp
check "NAS 42's _device-info TXT has model=Xserve" has_txt "$p.42" _device-info._tcp model=Xserve
check "NAS 42's page on 5000 is titled NAS Manager" title_is "http://$p.42:5000/" "NAS Manager"
check "NAS 42 listens on 139, 445 and 548" tcp_all_open "$p.42" 139 445 548
check "Windows-like PC 43 drops echo" silent_to_ping "$p.43"
check "Windows-like PC 43's nmbd answers node status with WINPC-43" nmb_names "$p.43" WINPC-43
check "Windows-like PC 43 serves WS-Discovery metadata on 5357" tcp_connect "$p.43" 5357
check "Windows-like PC 43 listens on 135, 139, 445 and 3389" tcp_all_open "$p.43" 135 139 445 3389
check "TV stick 44 enumerates _googlecast" enumerates "$p.44" _googlecast._tcp
check "TV stick 44's TXT has md=Chromecast" has_txt "$p.44" _googlecast._tcp md=Chromecast
check "TV stick 44's TXT has fn=Living Room TV" has_txt "$p.44" _googlecast._tcp "fn=Living Room TV"
check "TV stick 44 listens on 8008 and 8009" tcp_all_open "$p.44" 8008 8009
check "AirPlay TV 45 enumerates _airplay and _raop" enumerates "$p.45" _airplay._tcp _raop._tcp
check "AirPlay TV 45's TXT has model=AppleTV11,1" has_txt "$p.45" _airplay._tcp model=AppleTV11,1
check "AirPlay TV 45 listens on 7000" tcp_connect "$p.45" 7000
check "laptop 46 enumerates _workstation and _ssh" enumerates "$p.46" _workstation._tcp _ssh._tcp
check "laptop 46 speaks SSH on 22" speaks_ssh "$p.46"
check "phone 47 enumerates _companion-link" enumerates "$p.47" _companion-link._tcp
check "phone 47's TXT has rpMd=iPhone14,2" has_txt "$p.47" _companion-link._tcp rpMd=iPhone14,2
check "phone 47 listens on 62078" tcp_connect "$p.47" 62078
check "speaker 48 enumerates _sonos and _spotify-connect" \
  enumerates "$p.48" _sonos._tcp _spotify-connect._tcp
check "speaker 48 listens on 1400" tcp_connect "$p.48" 1400
check "camera 49 asks for a login in realm IP Camera" asks_login "http://$p.49/" "IP Camera"
check "camera 49 listens on 554" tcp_connect "$p.49" 554
check "host 50's page on 8080 is titled Admin Page" title_is "http://$p.50:8080/" "Admin Page"
check "host 50 listens on 7000 and 8009" tcp_all_open "$p.50" 7000 8009
check "host 50 speaks SSH on 22" speaks_ssh "$p.50"
check "host 50 has no page on 80" tcp_refused "$p.50" 80
# A first echo can be lost while the host's link and neighbour entry settle under load:
# up to five tries of one second each.
echo_ttl_is() {
  for _ in 1 2 3 4 5; do
    ping -c 1 -W 1 "$1" 2>/dev/null | grep -q " ttl=$2 " && return 0
  done
  return 1
}
check "host 50 answers echo with TTL 128" echo_ttl_is "$p.50" 128
check "host 2 answers echo with TTL 64" echo_ttl_is "$p.2" 64
default_route_via() { [[ $(ip route show default) == "default via $1 dev lan0"* ]]; }
no_default_route() { [[ -z $(ip route show default) ]]; }
check "the scanner has no default route" no_default_route
check "add-host brings up host 53 as the gateway" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" 53,kind=router,gateway
check "the scanner's default route goes via host 53" default_route_via "$p.53"
check "del-host removes host 53" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 53
check "the default route is gone with host 53" no_default_route
check "a TTL of 256 is refused" bash -c "! bash '$here/testlan.sh' add-host $BVX_LAN_ID 52,ttl=256 2>/dev/null"

services_dir=$(mktemp -d)
trap 'rm -rf "$services_dir"' EXIT
printf '%s\n' '<?xml version="1.0" standalone="no"?>' \
  '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">' \
  '<service-group><name>Own Service</name>' \
  '<service><type>_hap._tcp</type><port>8123</port><txt-record>md=Bridge</txt-record></service>' \
  '</service-group>' >"$services_dir/own.service"
check "add-host brings up host 51 with a service file of its own and a listener" \
  bash "$here/testlan.sh" add-host "$BVX_LAN_ID" \
  "51,mdns=avahi:own-svc,avahi-service=$services_dir/own.service,avahi-service=laptop,listen=8123"
check "host 51 enumerates its own _hap and the laptop's types" \
  enumerates "$p.51" _hap._tcp _workstation._tcp
check "host 51's _hap TXT has md=Bridge" has_txt "$p.51" _hap._tcp md=Bridge
check "host 51 listens on 8123" tcp_connect "$p.51" 8123
check "host 51's daemons run" remember_kind_pids 51
check "del-host removes host 51" bash "$here/testlan.sh" del-host "$BVX_LAN_ID" 51
check "host 51's daemons have ended" remembered_kind_pids_ended
refused_spec() { ! bash "$here/testlan.sh" add-host "$BVX_LAN_ID" "$1" 2>/dev/null; }
check "an unknown kind is refused" refused_spec 52,kind=toaster
check "a listener on port 0 is refused" refused_spec 52,listen=0
check "a page title with '<' is refused" refused_spec "52,http=a<b"
check "upnp=other is refused" refused_spec 52,upnp=other
check "an unknown service preset is refused" refused_spec 52,avahi-service=toaster
check "the refusals left no host 52" silent_to_ping "$p.52"

# IPv6: the scanner becomes the router (radvd), and hosts join with each kind of address.
g=2001:db8:77:$BVX_LAN_ID
ipv6_of() { ip -n "bvx$BVX_LAN_ID-h$1" -6 -o addr show dev eth0 "${@:2}" 2>/dev/null; }
has_ipv6() { [[ $(ipv6_of "$1" "${@:3}") == *" $2"* ]]; }
has_temporary() { [[ $(ipv6_of "$1" scope global) == *temporary* ]]; }
no_ipv4() { [[ -z $(ip -n "bvx$BVX_LAN_ID-h$1" -4 -o addr show dev eth0 2>/dev/null) ]]; }
answers_ping6() { ping -6 -c 1 -W 1 "$1" >/dev/null 2>&1; }
silent_to_ping6() { ! answers_ping6 "$1"; }
radvd_runs() {
  local pid
  read -r pid <"${BVX_TESTLAN_RUN:-/run/bvx-testlan}/$BVX_LAN_ID/radvd.pid" &&
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == radvd ]]
}
eui64_of() {
  local a b c d e f
  IFS=: read -r a b c d e f <<<"$1"
  printf '%x:%x:%x:%x' $((((0x$a ^ 2) << 8) | 0x$b)) $(((0x$c << 8) | 0xff)) \
    $((0xfe00 | 0x$d)) $(((0x$e << 8) | 0x$f))
}
check "add-host makes the scanner the IPv6 router" bash "$here/testlan.sh" add-host \
  "$BVX_LAN_ID" ipv6-router
check "radvd runs for the LAN" radvd_runs
check "the scanner has $g::1/64 on lan0" has_address "$g::1/64"
check "add-host brings up hosts 25 (EUI-64), 26 (random, temporary), 27 (IPv6 only)" \
  bash -c "'$here/testlan.sh' add-host $BVX_LAN_ID 25,ipv6 &&
    '$here/testlan.sh' add-host $BVX_LAN_ID 26,ipv6=random &&
    '$here/testlan.sh' add-host $BVX_LAN_ID 27,ipv6-only,echo6=drop"
mac25=$(ip -n "bvx$BVX_LAN_ID-h25" -o link show dev eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
check "host 25 has its EUI-64 global address" has_ipv6 25 "$g:$(eui64_of "$mac25")/64"
check "host 25 has its EUI-64 link-local address" has_ipv6 25 "fe80::$(eui64_of "$mac25")/64"
check "host 25 answers ping over IPv6" answers_ping6 "$g:$(eui64_of "$mac25")"
check "host 26 has a temporary address" has_temporary 26
check "host 26's link-local address is not made from its MAC" \
  bash -c "! ip -n bvx$BVX_LAN_ID-h26 -6 -o addr show dev eth0 scope link | grep -q ff:fe"
check "host 27 has no IPv4 address" no_ipv4 27
mac27=$(ip -n "bvx$BVX_LAN_ID-h27" -o link show dev eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
check "host 27 has its global address" has_ipv6 27 "$g:$(eui64_of "$mac27")/64"
check "host 27 drops ICMPv6 echo" silent_to_ping6 "$g:$(eui64_of "$mac27")"
check "del-host removes hosts 25..27" bash -c "'$here/testlan.sh' del-host $BVX_LAN_ID 25 &&
  '$here/testlan.sh' del-host $BVX_LAN_ID 26 && '$here/testlan.sh' del-host $BVX_LAN_ID 27"

checks_passed
