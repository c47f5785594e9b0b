#!/usr/bin/env bash
# Builds and removes a test LAN made of network namespaces: a scanner namespace and
# hosts, each joined to one bridge by a veth pair. Nothing touches the machine's own
# namespace except the namespace files, /etc/netns/<ns> and a run folder.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: testlan.sh up ID HOSTSPEC...     bring up LAN ID (a leftover LAN ID is removed first)
       testlan.sh down ID               remove LAN ID completely (succeeds when it does not exist)
       testlan.sh add-host ID HOSTSPEC  add one host (or static entry) to a running LAN
       testlan.sh del-host ID N         remove host N from a running LAN

ID 1..250 selects the subnet 10.77.ID.0/24 and the namespaces bvxID-scan (the
scanner: interface lan0 with 10.77.ID.1/24, a DNS server on 127.0.0.53),
bvxID-sw (the bridge) and bvxID-hN (host 10.77.ID.N, interface eth0).

HOSTSPEC: N[,mac=aa:bb:cc:dd:ee:ff][,silent][,dns=NAME|dns=hang|dns=slow:NAME@DELAYMS]
           [,netbios=NAME[@DELAYMS]|netbios-raw=HEX][,udp137=drop][,udp5353=drop][,tcp=drop]
           [,mdns=KIND:NAME[@DELAYMS]|mdns-raw=KIND:HEX][,mdns-for=M]
           [,echo=twice|echo=from-M][,ipv6|ipv6=random][,ipv6-only][,echo6=drop]
          static=N@MAC             permanent ARP entry for 10.77.ID.N, no host behind it
          static-out=A.B.C.D@MAC   permanent ARP entry outside the subnet, on lan0
          ipv6-router              IPv6 on the scanner: lan0 gets its EUI-64 link-local
                                   address and 2001:db8:77:ID::1/64, and is the LAN's
                                   router: Debian's radvd, started in bvxID-scan with a
                                   private configuration and pid file, advertises
                                   2001:db8:77:ID::/64 (on-link, autonomous, no default
                                   route); "up" waits until every ipv6 host has its
                                   global address
  N is 2..254. Default MAC: by N mod 4 the OUI 00:03:93 (Apple), b8:27:eb (Raspberry
  Pi), 00:50:56 (VMware) or 00:00:0c (Cisco), then 77:ID:N (hex).
  silent       drops ICMP echo (the host still lands in the ARP cache once pinged)
  dns=NAME     PTR record NAME;  dns=hang: the reverse lookup of the host hangs
  dns=slow:NAME@DELAYMS  the reverse lookup is answered NAME (TTL 0), DELAYMS after it
               was asked: dnsmasq forwards the host's reverse name to a slow server of
               its own, bvx-dns-responder on 127.1.N/256.N%256:53 in bvxID-scan
               (needs BVX_DNS_RESPONDER: path of bvx-dns-responder)
  netbios=NAME a NetBIOS node-status responder answering NAME, after DELAYMS if given
               (needs BVX_NBSTAT_RESPONDER: path of bvx-nbstat-responder)
  netbios-raw=HEX  the same, answering with the name bytes HEX (2..30 hex digits:
               1..15 bytes of anything, sent as they are, padded with spaces to 15),
               e.g. 1b5d323b58071b5b33316d000000 for escape sequences and NUL padding
  udp137=drop  drops UDP 137; without a responder the port is refused at once
  udp5353=drop drops UDP 5353 (questions sent to the host go unanswered, unrefused)
  tcp=drop     drops all TCP to the host (connects go unanswered, unrefused: a firewall)
  mdns=KIND:NAME[@DELAYMS]  answers multicast-DNS reverse questions for the host with NAME.local:
    avahi      a real avahi-daemon with host-name NAME (NAME: letters, digits, '-'),
               in a mount namespace of its own; also announces itself unasked
    mcast      answers only by multicast, to 224.0.0.251:5353
    unicast    answers only questions sent to the host's port 5353 directly
    bad        answers with wrong, malformed and cut-off records only
    (mcast/unicast/bad need BVX_MDNS_RESPONDER: path of bvx-mdns-responder; their
    NAME is 1..63 printable bytes without ',', '.', '@' or blanks; they answer after
    DELAYMS if given)
  mdns-raw=KIND:HEX  the same with mcast or unicast, answering with the first label's bytes
               HEX (2..126 hex digits: 1..63 bytes of anything but the dot, sent as they
               are) and then .local, e.g. 6be280ae78c29bff for bidi, C1 and invalid UTF-8
  mdns-for=M   the host's mcast/unicast/bad responder answers the questions for host M's
               address instead of its own, from its own address: a host naming another
  Without mdns= or mdns-raw=, port 5353 is refused at once.
  echo=twice   answers every ICMP echo request twice (a duplicate reply)
  echo=from-M  answers every echo request as usual and once more from the address of
               host M (M need not exist), as a host answering for another would
               (both need BVX_ECHO_RESPONDER: path of bvx-echo-responder)
  ipv6         IPv6 on the host: its EUI-64 link-local address and, with an
               ipv6-router on the LAN, an EUI-64 global one from its advertisements
  ipv6=random  the same with addrgenmode random (stable random interface ids) and
               use_tempaddr=2 (a temporary address, preferred as source)
  ipv6-only    no IPv4 address (implies ipv6 unless ipv6=random is given)
  echo6=drop   drops ICMPv6 echo requests
  Without ipv6, ipv6=random or ipv6-only a host has no IPv6 at all. IPv6 links skip
  duplicate address detection, so their addresses hold as soon as they are made.

Hosts of real kinds, run by real daemons inside the host's namespace (their files under
the LAN's run folder, host-N):
          [,kind=KIND][,avahi-service=PRESET|/FILE.service]...[,upnp=minidlna|miniupnpd[:NAME]]
          [,nmbd=NAME][,wsdd][,ssh][,http=TITLE[@PORT]][,http-realm=REALM][,listen=P[+P...]]
          [,ttl=N][,gateway]
  kind=KIND    a preset of the options below; options after it add to it or replace it:
    printer    avahi-service=printer, http=Printer Status, listen=515+631+9100
    tvstick    avahi-service=tvstick, listen=8008+8009
    airplay    avahi-service=airplay, listen=7000
    nas        upnp=minidlna:Family NAS, avahi-service=nas, http=NAS Manager@5000,
               listen=139+445+548
    laptop     avahi-service=laptop, ssh
    phone      avahi-service=phone, listen=62078
    router     upnp=miniupnpd:Home Router, http=Router Login, listen=53
    winpc      nmbd=WINPC-N, wsdd, silent, ttl=128, listen=135+139+445+3389
    camera     http=IP Camera, http-realm=IP Camera, listen=554
    speaker    avahi-service=speaker, listen=1400
  avahi-service=PRESET  Avahi publishes the services of PRESET, with TXT records:
    printer    _ipp._tcp (ty=, product=, rp=, pdl=), _printer._tcp, _pdl-datastream._tcp, _http._tcp
    tvstick    _googlecast._tcp (id=, md=Chromecast, fn=Living Room TV)
    airplay    _airplay._tcp (model=AppleTV11,1, deviceid=), _raop._tcp (am=AppleTV11,1)
    nas        _smb._tcp, _afpovertcp._tcp, _device-info._tcp (model=Xserve), _http._tcp on 5000
    laptop     _workstation._tcp, _ssh._tcp, _device-info._tcp (model=MacBookPro18,3)
    phone      _companion-link._tcp (rpMd=iPhone14,2)
    speaker    _sonos._tcp, _spotify-connect._tcp
  avahi-service=/FILE.service  the same with an Avahi service file of one's own
               (repeatable; starts mdns=avahi:KIND-N, or host-N, unless mdns=avahi:NAME is given)
  upnp=minidlna[:NAME]   minidlna: a MediaServer description (friendlyName NAME, modelName
               "Home Media Server") on TCP 8200, answering SSDP searches
  upnp=miniupnpd[:NAME]  miniupnpd: an InternetGatewayDevice (friendlyName NAME, manufacturer
               "Example Networks") on TCP 49152, answering SSDP searches; it maps no port
  nmbd=NAME    Samba's nmbd with NetBIOS name NAME in WORKGROUP (node status, name queries)
  wsdd         wsdd: WS-Discovery on UDP 3702 and its metadata on TCP 5357, named after nmbd=
  ssh          dropbear on TCP 22 with a host key of its own, no password logins
  http=TITLE[@PORT]  busybox httpd on TCP 80 (or PORT) serving a page titled TITLE (letters,
               digits, blanks and ._:()/-)
  http-realm=REALM   every page of http= asks for a login (401 with WWW-Authenticate realm)
  listen=P[+P...]    plain TCP listeners on ports P (1..16 ports) that accept and say nothing
  ttl=N        the host sends everything with TTL N (1..255), e.g. 128 as Windows does
  gateway      the scanner's default route goes via this host (which forwards nothing), as
               a home network's goes via its router; del-host removes the route

Environment: BVX_LAN_WIDE=1 with "up" builds the wide LAN used by the /16 soak:
scanner 10.78.0.1/16, host N (2..65534) at 10.78.N/256.N%256. BVX_LAN_WIDE=LEN
(16..23) builds the same LAN as 10.78.0.0/LEN: scanner 10.78.0.1/LEN, hosts on /LEN,
N up to the subnet's last host address (1022 for a /22).
BVX_LAN_SWITCH_THREAD=1 with "up": the switch forwards the scanner's frames on a kernel
thread of its own (GRO and threaded NAPI on its port up0, TSO off and a 1000-frame
queue on lan0; needs ethtool). Otherwise the bridge's flooding and every host's
handling of what the scanner sends run inside the scanner's send calls and count as the
scanner's CPU time; on a real LAN the switch and the hosts do that work. Benchmarks of
CPU time use it.
EOF
}

readonly RUN_ROOT=${BVX_TESTLAN_RUN:-/run/bvx-testlan}
readonly OUIS=(00:03:93 b8:27:eb 00:50:56 00:00:0c)
readonly DNS_ADDR=127.0.0.53
readonly DNS_BLACKHOLE=127.0.0.99 # lookups forwarded here never get an answer
# shellcheck source=testlan/kinds.sh
source "$(dirname "${BASH_SOURCE[0]}")/kinds.sh"

die() {
  echo "testlan: $*" >&2
  exit 1
}

check_id() {
  if ! [[ $1 =~ ^[0-9]{1,3}$ ]] || (($1 < 1 || $1 > 250)); then
    die "bad LAN id '$1' (expected 1..250)"
  fi
}

# Per-LAN settings, loaded by load_lan.
ID='' RUN='' NS_SCAN='' NS_SW='' WIDE=0

set_lan() {
  ID=$1
  RUN=$RUN_ROOT/$ID
  NS_SCAN=bvx$ID-scan
  NS_SW=bvx$ID-sw
}

load_lan() {
  set_lan "$1"
  [[ -d $RUN ]] || die "LAN $ID is not up"
  read -r WIDE <"$RUN/wide"
  set_wide "$WIDE"
}

# WIDE: 0 for the /24 LAN, else the wide LAN's prefix length.
set_wide() {
  WIDE=$1
  ((WIDE != 1)) || WIDE=16
  MAX_HOST=254
  ((WIDE == 0)) || MAX_HOST=$(((1 << (32 - WIDE)) - 2))
}

# The helpers below set variables instead of printing, as forks are slow here and a
# LAN of 250 hosts calls them thousands of times.

# ADDR: the address of host $1.
host_addr() {
  if ((WIDE)); then
    ADDR=10.78.$(($1 >> 8)).$(($1 & 255))
  else
    ADDR=10.77.$ID.$1
  fi
}

# MAC: the default MAC address of host $1.
default_mac() {
  if ((WIDE)); then
    printf -v MAC '%s:78:%02x:%02x' "${OUIS[$1 % 4]}" $(($1 >> 8)) $(($1 & 255))
  else
    printf -v MAC '%s:77:%02x:%02x' "${OUIS[$1 % 4]}" "$ID" "$1"
  fi
}

# REVERSE: the reverse-zone name of address $1, e.g. 5.3.77.10.in-addr.arpa.
reverse_name() {
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  REVERSE=$d.$c.$b.$a.in-addr.arpa
}

valid_mac() { [[ $1 =~ ^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$ ]]; }

# Parses one HOSTSPEC into the S_* variables (S_NS: the host's namespace).
parse_spec() {
  local hostspec=$1 part
  S_DNS_SLOW_NAME='' S_DNS_DELAY=0
  S_KIND=host S_N='' S_MAC='' S_SILENT=0 S_DNS='' S_NB='' S_NBHEX='' S_NBDELAY=0 S_DROP137=0 S_ADDR=''
  S_NS='' S_MDNS='' S_MDNS_NAME='' S_MDNS_HEX='' S_MDNS_DELAY=0 S_DROP5353=0 S_DROPTCP=0 S_MDNS_FOR=''
  S_ECHO='' S_IPV6='' S_V4=1 S_DROP_ECHO6=0 S_KIND_NAME='' S_AVAHI_SERVICES=() S_UPNP='' S_UPNP_NAME=''
  S_NMBD='' S_WSDD=0 S_WSDD_NAME='' S_SSH=0 S_HTTP='' S_HTTP_PORT=80 S_HTTP_REALM='' S_LISTEN=()
  S_TTL='' S_GATEWAY=0
  S_NS=''
  case $hostspec in
  ipv6-router)
    S_KIND=router6
    return
    ;;
  static=*@* | static-out=*@*)
    local key=${hostspec%%=*} rest=${hostspec#*=}
    S_KIND=$key
    S_MAC=${rest#*@}
    valid_mac "$S_MAC" || die "bad MAC in '$hostspec'"
    if [[ $key == static ]]; then
      S_N=${rest%%@*}
      valid_host_number "$S_N" || die "bad host number in '$hostspec'"
      host_addr "$S_N"
      S_ADDR=$ADDR
    else
      S_ADDR=${rest%%@*}
      [[ $S_ADDR =~ ^([0-9]{1,3}\.){3}[0-9]{1,3}$ ]] || die "bad address in '$hostspec'"
    fi
    return
    ;;
  esac
  IFS=, read -r -a parts <<<"$hostspec"
  S_N=${parts[0]}
  valid_host_number "$S_N" || die "bad host number in '$hostspec' (expected 2..$MAX_HOST)"
  S_NS=bvx$ID-h$S_N
  host_addr "$S_N"
  S_ADDR=$ADDR
  default_mac "$S_N"
  S_MAC=$MAC
  local options=()
  for part in "${parts[@]:1}"; do
    if [[ $part == kind=* ]]; then
      S_KIND_NAME=${part#kind=}
      kind_preset "$S_KIND_NAME" || die "unknown kind '$S_KIND_NAME' in '$hostspec' (one of: $KIND_NAMES)"
      options+=("${PRESET[@]}")
    else
      options+=("$part")
    fi
  done
  for part in "${options[@]}"; do
    case $part in
    mac=*) S_MAC=${part#mac=} && { valid_mac "$S_MAC" || die "bad MAC in '$hostspec'"; } ;;
    silent) S_SILENT=1 ;;
    dns=slow:*@*)
      S_DNS=${part#dns=} S_DNS_SLOW_NAME=${part#dns=slow:} S_DNS_DELAY=${part##*@}
      S_DNS_SLOW_NAME=${S_DNS_SLOW_NAME%@*}
      [[ $S_DNS_SLOW_NAME =~ ^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$ ]] ||
        die "bad DNS name in '$hostspec'"
      [[ $S_DNS_DELAY =~ ^[0-9]{1,6}$ ]] || die "bad DNS delay in '$hostspec'"
      ;;
    dns=*)
      S_DNS=${part#dns=}
      [[ $S_DNS =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$ ]] || die "bad DNS name in '$hostspec'"
      ;;
    netbios=*)
      S_NB=${part#netbios=}
      if [[ $S_NB == *@* ]]; then
        S_NBDELAY=${S_NB##*@}
        S_NB=${S_NB%@*}
        [[ $S_NBDELAY =~ ^[0-9]{1,6}$ ]] || die "bad NetBIOS delay in '$hostspec'"
      fi
      [[ $S_NB =~ ^[A-Za-z0-9_.-]{1,15}$ ]] || die "bad NetBIOS name in '$hostspec' (1..15 characters)"
      ;;
    netbios-raw=*)
      S_NBHEX=${part#netbios-raw=}
      [[ $S_NBHEX =~ ^([0-9A-Fa-f]{2}){1,15}$ ]] ||
        die "bad NetBIOS name bytes in '$hostspec' (2..30 hex digits)"
      S_NB=raw
      ;;
    udp137=drop) S_DROP137=1 ;;
    udp5353=drop) S_DROP5353=1 ;;
    tcp=drop) S_DROPTCP=1 ;;
    mdns-for=*)
      S_MDNS_FOR=${part#mdns-for=}
      valid_host_number "$S_MDNS_FOR" || die "bad host number in '$hostspec' (mdns-for=2..$MAX_HOST)"
      ;;
    mdns=*:*)
      S_MDNS=${part#mdns=}
      S_MDNS_NAME=${S_MDNS#*:}
      S_MDNS=${S_MDNS%%:*}
      case $S_MDNS in
      avahi)
        [[ $S_MDNS_NAME =~ ^[A-Za-z0-9]([A-Za-z0-9-]{0,62})$ ]] ||
          die "bad Avahi host name in '$hostspec'"
        ;;
      mcast | unicast | bad)
        if [[ $S_MDNS_NAME == *@* ]]; then
          S_MDNS_DELAY=${S_MDNS_NAME##*@}
          S_MDNS_NAME=${S_MDNS_NAME%@*}
          [[ $S_MDNS_DELAY =~ ^[0-9]{1,6}$ ]] || die "bad multicast-DNS delay in '$hostspec'"
        fi
        [[ $S_MDNS_NAME =~ ^[!-~]{1,63}$ && $S_MDNS_NAME != *[,.@]* ]] ||
          die "bad multicast-DNS name in '$hostspec'"
        ;;
      *) die "unknown multicast-DNS kind '$S_MDNS' in '$hostspec'" ;;
      esac
      ;;
    mdns-raw=*:*)
      S_MDNS=${part#mdns-raw=}
      S_MDNS_HEX=${S_MDNS#*:}
      S_MDNS=${S_MDNS%%:*}
      [[ $S_MDNS == mcast || $S_MDNS == unicast ]] ||
        die "mdns-raw takes mcast or unicast, not '$S_MDNS', in '$hostspec'"
      [[ $S_MDNS_HEX =~ ^([0-9A-Fa-f]{2}){1,63}$ && ! ${S_MDNS_HEX,,} =~ ^(..)*2e ]] ||
        die "bad multicast-DNS name bytes in '$hostspec' (2..126 hex digits, no 2e)"
      ;;
    echo=twice) S_ECHO=twice ;;
    ipv6) S_IPV6=eui64 ;;
    ipv6=random) S_IPV6=random ;;
    ipv6-only) S_V4=0 ;;
    echo6=drop) S_DROP_ECHO6=1 ;;
    echo=from-*)
      local other=${part#echo=from-}
      valid_host_number "$other" || die "bad host number in '$part' of '$hostspec'"
      S_ECHO=from-$other
      ;;
    *) parse_kind_option "$part" "$hostspec" || die "unknown option '$part' in '$hostspec'" ;;
    esac
  done
  ((S_V4)) || [[ -n $S_IPV6 ]] || S_IPV6=eui64
  finish_kind_options "$hostspec"
  S_MAC=${S_MAC,,}
}

valid_host_number() {
  [[ $1 =~ ^[0-9]{1,5}$ ]] && (($1 >= 2 && $1 <= MAX_HOST))
}

# Stops the process whose pid is in file $1, if it still runs.
stop_pidfile() {
  local file=$1 pid
  [[ -f $file ]] || return 0
  read -r pid <"$file" || true
  rm -f "$file"
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  stop_pids "$pid"
}

# True while process $1 runs (a zombie waiting for its reaper counts as ended).
running() {
  local key state
  while read -r key state _; do
    if [[ $key == State: ]]; then
      [[ $state != Z && $state != X ]]
      return
    fi
  done 2>/dev/null <"/proc/$1/status"
  return 1
}

# Sends TERM, waits up to 2 s, then KILL.
stop_pids() {
  local pid alive i
  (($# > 0)) || return 0
  kill -TERM "$@" 2>/dev/null || true
  for ((i = 0; i < 20; i++)); do
    alive=0
    for pid in "$@"; do
      if running "$pid"; then alive=1; fi
    done
    ((alive)) || return 0
    sleep 0.1
  done
  kill -KILL "$@" 2>/dev/null || true
}

# Ends every process left in the namespaces named (all of them are ours: the
# namespaces are). One pass over /proc serves any number of namespaces.
stop_namespace_processes() {
  local files=() ns inodes pids
  for ns in "$@"; do files+=("/run/netns/$ns"); done
  inodes=$(stat -L -c 'net:[%i]' "${files[@]}" 2>/dev/null | tr '\n' ' ' || true)
  [[ -n $inodes ]] || return 0
  pids=$(find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -printf '%h %l\n' \
    2>/dev/null | awk -v want=" $inodes" -v self=$$ '
      { split($1, p, "/"); if (p[3] != self && index(want, " " $2 " ")) print p[3] }' || true)
  # shellcheck disable=SC2086
  [[ -z $pids ]] || stop_pids $pids
}

lan_namespaces() {
  ip netns list 2>/dev/null | awk -v re="^bvx$1-(scan|sw|h[0-9]+)\$" '$1 ~ re { print $1 }'
}

teardown() {
  set_lan "$1"
  local ns f
  if [[ -d $RUN ]]; then
    for f in "$RUN"/*.pid; do
      [[ -e $f ]] && stop_pidfile "$f"
    done
  fi
  local namespaces
  mapfile -t namespaces < <(lan_namespaces "$ID")
  if ((${#namespaces[@]} > 0)); then
    stop_namespace_processes "${namespaces[@]}"
    printf 'netns del %s\n' "${namespaces[@]}" | ip -force -batch - 2>/dev/null || true
  fi
  rm -rf "/etc/netns/bvx$ID-"* "$RUN"
}

# Daemons started under the lock are given "9>&-" so that it ends with this script.
lock_lan() {
  mkdir -p "$RUN_ROOT/locks"
  exec 9>"$RUN_ROOT/locks/$1.lock"
  flock -w 60 9 || die "LAN $1 is locked by another run"
}

# --- DNS ------------------------------------------------------------------

write_dns_config() {
  local f hostspec zone
  : >"$RUN/dns.hosts"
  {
    echo "listen-address=$DNS_ADDR"
    echo "bind-interfaces"
    echo "no-resolv"
    echo "no-hosts"
    echo "addn-hosts=$RUN/dns.hosts"
    echo "pid-file=$RUN/dnsmasq.pid"
    echo "log-facility=$RUN/dnsmasq.log"
    # Past this many questions waiting for a server, dnsmasq refuses new ones at once
    # (150 by default): a LAN of hung lookups must hang every one of them.
    echo "dns-forward-max=65536"
    echo "user=root"
    if ((WIDE)); then zone=78.10.in-addr.arpa; else zone=$ID.77.10.in-addr.arpa; fi
    # Names of this LAN that nobody recorded are answered "no such name" at once.
    echo "local=/$zone/"
    for f in "$RUN"/hosts/*; do
      [[ -e $f ]] || continue
      read -r hostspec <"$f"
      parse_spec "$hostspec"
      if [[ $S_DNS == hang ]]; then
        reverse_name "$S_ADDR"
        echo "server=/$REVERSE/$DNS_BLACKHOLE"
      elif [[ -n $S_DNS_SLOW_NAME ]]; then
        reverse_name "$S_ADDR"
        slow_dns_addr "$S_N"
        echo "server=/$REVERSE/$ADDR"
      elif [[ -n $S_DNS ]]; then
        echo "$S_ADDR $S_DNS" >>"$RUN/dns.hosts"
      fi
    done
  } >"$RUN/dnsmasq.conf"
}

restart_dns() {
  local i
  stop_pidfile "$RUN/dnsmasq.pid"
  write_dns_config
  ip netns exec "$NS_SCAN" dnsmasq --conf-file="$RUN/dnsmasq.conf" </dev/null >/dev/null 2>&1 9>&- ||
    die "dnsmasq did not start in $NS_SCAN (see $RUN/dnsmasq.log)"
  for ((i = 0; i < 50; i++)); do
    [[ -s $RUN/dnsmasq.pid ]] && return 0
    sleep 0.1
  done
  die "dnsmasq wrote no pid file"
}

# ADDR: the loopback address in the scanner namespace of host $1's slow name server.
slow_dns_addr() { ADDR=127.1.$(($1 >> 8)).$(($1 & 255)); }

# Starts host S_N's slow name server (dns=slow:) in the scanner namespace.
start_dns_responder() {
  [[ -n $S_DNS_SLOW_NAME ]] || return 0
  local responder=${BVX_DNS_RESPONDER:-}
  [[ -n $responder && -x $responder ]] ||
    die "dns=slow needs BVX_DNS_RESPONDER (the path of bvx-dns-responder)"
  rm -f "$RUN/dns-$S_N.pid"
  slow_dns_addr "$S_N"
  ip netns exec "$NS_SCAN" "$responder" --address "$ADDR" --name "$S_DNS_SLOW_NAME" \
    --delay-ms "$S_DNS_DELAY" --pid-file "$RUN/dns-$S_N.pid" </dev/null >/dev/null 2>&1 9>&- &
  STARTED+=("dns-$S_N")
}

# --- hosts ----------------------------------------------------------------

# Appends to SWITCH the "ip -n bvxID-sw -batch" lines that create the link of the host
# in S_*, and sets HOST to the lines that configure it inside its namespace.
host_batches() {
  local port=h$S_N plen=24
  ((WIDE == 0)) || plen=$WIDE
  SWITCH+="link add $port type veth peer name eth0 address $S_MAC netns $S_NS
link set $port addrgenmode none
link set $port master br0 up
"
  HOST="link set lo up
link set eth0 addrgenmode ${S_IPV6:-none}
"
  ((S_V4 == 0)) || HOST+="addr add $S_ADDR/$plen dev eth0
"
  HOST+="link set eth0 up
"
}

# The IPv6 settings of host $S_N's eth0, made before its link comes up.
host_ipv6_settings() {
  if [[ -z $S_IPV6 ]]; then
    # Addresses from the router's advertisements would still come without a link-local one.
    [[ ! -e $RUN/router6 ]] ||
      ip netns exec "$S_NS" sysctl -q -w net.ipv6.conf.eth0.disable_ipv6=1 >/dev/null
    return 0
  fi
  local tempaddr=0
  [[ $S_IPV6 != random ]] || tempaddr=2
  ip netns exec "$S_NS" sysctl -q -w net.ipv6.conf.eth0.accept_dad=0 \
    net.ipv6.conf.eth0.accept_ra=1 net.ipv6.conf.eth0.use_tempaddr=$tempaddr >/dev/null
}

# Makes lan0 the LAN's IPv6 router and starts radvd for it in the scanner namespace.
start_router6() {
  local prefix=2001:db8:77:$ID i
  [[ -e $RUN/router6 ]] && return 0
  command -v radvd >/dev/null || die "ipv6-router needs radvd (tools/setup-debian.sh)"
  ip netns exec "$NS_SCAN" sysctl -q -w net.ipv6.conf.all.forwarding=1 \
    net.ipv6.conf.lan0.accept_dad=0 >/dev/null
  # The switch only switches: its bridge takes no address from the advertisements.
  ip netns exec "$NS_SW" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1 >/dev/null
  ip -n "$NS_SCAN" -batch - <<EOF
link set lan0 down
link set lan0 addrgenmode eui64
link set lan0 up
addr add $prefix::1/64 dev lan0 nodad
EOF
  cat >"$RUN/radvd.conf" <<EOF
interface lan0 {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 10;
  AdvDefaultLifetime 0;
  prefix $prefix::/64 {
    AdvOnLink on;
    AdvAutonomous on;
  };
};
EOF
  rm -f "$RUN/radvd.pid"
  ip netns exec "$NS_SCAN" radvd -C "$RUN/radvd.conf" -p "$RUN/radvd.pid" -m logfile \
    -l "$RUN/radvd.log" </dev/null >/dev/null 2>&1 9>&- || die "radvd did not start (see $RUN/radvd.log)"
  for ((i = 0; i < 50; i++)); do
    [[ -s $RUN/radvd.pid ]] && break
    sleep 0.1
  done
  [[ -s $RUN/radvd.pid ]] || die "radvd wrote no pid file"
  : >"$RUN/router6"
}

# Waits until every IPv6 host of the specs given holds a global address (and, with
# ipv6=random, a temporary one) from the router's advertisements.
wait_ipv6_addresses() {
  [[ -e $RUN/router6 ]] || return 0
  local hostspec tries addrs
  for hostspec in "$@"; do
    parse_spec "$hostspec"
    [[ -n $S_IPV6 ]] || continue
    for ((tries = 0; ; tries++)); do
      addrs=$(ip -n "$S_NS" -6 -o addr show dev eth0 scope global 2>/dev/null || true)
      if [[ -n $addrs && ($S_IPV6 != random || $addrs == *temporary*) ]]; then break; fi
      ((tries < 300)) || die "host $S_N got no global IPv6 address"
      sleep 0.05
    done
  done
}

host_filter() {
  ((S_SILENT || S_DROP137 || S_DROP5353 || S_DROPTCP || S_DROP_ECHO6)) || return 0
  local rules=''
  ((S_SILENT == 0)) || rules+="icmp type echo-request drop;"
  ((S_DROP_ECHO6 == 0)) || rules+="icmpv6 type echo-request drop;"
  ((S_DROP137 == 0)) || rules+="udp dport 137 drop;"
  ((S_DROP5353 == 0)) || rules+="udp dport 5353 drop;"
  ((S_DROPTCP == 0)) || rules+="meta l4proto tcp drop;"
  ip netns exec "$S_NS" nft -f - <<<"table inet bvxhost {
  chain input { type filter hook input priority 0; policy accept; $rules }
}" || die "nft failed in $S_NS"
}

start_responder() {
  [[ -n $S_NB ]] || return 0
  local responder=${BVX_NBSTAT_RESPONDER:-}
  [[ -n $responder && -x $responder ]] ||
    die "netbios=$S_NB needs BVX_NBSTAT_RESPONDER (the path of bvx-nbstat-responder)"
  rm -f "$RUN/nbstat-$S_N.pid"
  local name=(--name "$S_NB")
  [[ -z $S_NBHEX ]] || name=(--name-hex "$S_NBHEX")
  ip netns exec "$S_NS" "$responder" "${name[@]}" --delay-ms "$S_NBDELAY" \
    --mac "$S_MAC" --pid-file "$RUN/nbstat-$S_N.pid" </dev/null >/dev/null 2>&1 9>&- &
  STARTED+=("$S_N")
}

# The configuration of an Avahi daemon that serves only host $S_N's own name.
write_avahi_config() {
  cat <<EOF
[server]
host-name=$S_MDNS_NAME
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
enable-reflector=no
EOF
}

start_mdns() {
  [[ -n $S_MDNS ]] || return 0
  local pidfile=$RUN/mdns-$S_N.pid
  rm -f "$pidfile"
  if [[ $S_MDNS == avahi ]]; then
    command -v avahi-daemon >/dev/null || die "mdns=avahi needs avahi-daemon (tools/setup-debian.sh)"
    local dir=$RUN/avahi-$S_N
    mkdir -p "$dir/run" /run/avahi-daemon /etc/avahi/services
    write_avahi_config >"$dir/avahi-daemon.conf"
    write_avahi_services "$dir/services"
    # A mount namespace of its own with a private /run/avahi-daemon: every daemon has
    # its own pid file and socket. It sees only the host's own service files, never the
    # machine's. The daemon is the process started here (all exec).
    # shellcheck disable=SC2016 # expanded by the inner shell
    ip netns exec "$S_NS" unshare -m sh -c \
      'mount --bind "$1" /run/avahi-daemon && mount --bind "$3" /etc/avahi/services &&
       exec avahi-daemon --no-drop-root --no-chroot -f "$2"' \
      _ "$dir/run" "$dir/avahi-daemon.conf" "$dir/services" </dev/null >"$dir/log" 2>&1 9>&- &
    echo $! >"$pidfile"
    AVAHI_STARTED+=("$S_N:$AVAHI_GROUPS")
    return 0
  fi
  local responder=${BVX_MDNS_RESPONDER:-}
  [[ -n $responder && -x $responder ]] ||
    die "mdns=$S_MDNS needs BVX_MDNS_RESPONDER (the path of bvx-mdns-responder)"
  local name=(--name "$S_MDNS_NAME") answer_for=()
  [[ -z $S_MDNS_HEX ]] || name=(--name-hex "$S_MDNS_HEX")
  if [[ -n $S_MDNS_FOR ]]; then
    host_addr "$S_MDNS_FOR"
    answer_for=(--answer-for "$ADDR")
  fi
  ip netns exec "$S_NS" "$responder" --mode "$S_MDNS" "${name[@]}" \
    --address "$S_ADDR" "${answer_for[@]}" --delay-ms "$S_MDNS_DELAY" --pid-file "$pidfile" \
    </dev/null >/dev/null 2>&1 9>&- &
  MDNS_STARTED+=("$S_N")
}

# Waits until every responder in STARTED and MDNS_STARTED has bound its port (it then
# writes its pid file) and every Avahi daemon in AVAHI_STARTED has claimed its name.
start_echo_responder() {
  [[ -n $S_ECHO ]] || return 0
  local responder=${BVX_ECHO_RESPONDER:-} mode=(--twice)
  [[ -n $responder && -x $responder ]] ||
    die "echo=$S_ECHO needs BVX_ECHO_RESPONDER (the path of bvx-echo-responder)"
  if [[ $S_ECHO == from-* ]]; then
    local addr=$S_ADDR
    host_addr "${S_ECHO#from-}"
    mode=(--from "$ADDR")
    S_ADDR=$addr
  fi
  rm -f "$RUN/echo-$S_N.pid"
  ip netns exec "$S_NS" "$responder" "${mode[@]}" --pid-file "$RUN/echo-$S_N.pid" \
    </dev/null >/dev/null 2>&1 9>&- &
  STARTED+=("echo-$S_N")
}

# Waits until every responder in STARTED is ready (it then writes its pid file).
wait_responders() {
  local n i
  for n in "${STARTED[@]}"; do
    [[ $n == echo-* || $n == dns-* ]] || n=nbstat-$n
    for ((i = 0; i < 50; i++)); do
      [[ -s $RUN/$n.pid ]] && continue 2
      sleep 0.1
    done
    die "responder $n did not start"
  done
  for n in "${MDNS_STARTED[@]}"; do
    for ((i = 0; i < 50; i++)); do
      [[ -s $RUN/mdns-$n.pid ]] && continue 2
      sleep 0.1
    done
    die "multicast-DNS responder of host $n did not start"
  done
  # Avahi probes for its name, then for each service group, before it says so: seconds
  # on a machine busy with builds.
  local entry services
  for entry in "${AVAHI_STARTED[@]}"; do
    n=${entry%%:*} services=${entry#*:}
    for ((i = 0; i < 300; i++)); do
      if grep -q 'Server startup complete' "$RUN/avahi-$n/log" 2>/dev/null &&
        (($(grep -c 'successfully established' "$RUN/avahi-$n/log") >= services)); then
        continue 2
      fi
      running "$(<"$RUN/mdns-$n.pid")" || break
      sleep 0.1
    done
    die "Avahi daemon of host $n did not start; the end of its log:"$'\n'"$(
      tail -n 8 "$RUN/avahi-$n/log" 2>&1)"
  done
  wait_kind_daemons
}

# Waits until each host's link and its switch port are up. The kernel finishes bringing a
# link up (its carrier and its queue) a moment after "link set up", later when many links
# change at once, and drops what the link is given before: a host added during a test
# could miss its first ARP request, and the next comes a second later.
wait_links_up() {
  local hostspec tries
  for hostspec in "$@"; do
    parse_spec "$hostspec"
    for ((tries = 0; ; tries++)); do
      [[ $(ip -n "$S_NS" -o link show dev eth0) == *"state UP"* &&
        $(ip -n "$NS_SW" -o link show dev "h$S_N") == *"state UP"* ]] && break
      ((tries < 200)) || die "the link of host $S_N did not come up"
      sleep 0.05
    done
  done
}

# Creates the hosts of the specs given (statics included) on a LAN whose bridge exists.
add_specs() {
  local hostspec hosts=() netns='' statics='' dns_changed=0
  SWITCH='' STARTED=() MDNS_STARTED=() AVAHI_STARTED=() KIND_WAIT=()
  # The router first, so that hosts coming up have their answer at once.
  for hostspec in "$@"; do
    [[ $hostspec != ipv6-router ]] || start_router6
  done
  for hostspec in "$@"; do
    parse_spec "$hostspec"
    if [[ $S_KIND == router6 ]]; then
      continue
    elif [[ $S_KIND == host ]]; then
      [[ ! -e $RUN/hosts/$S_N ]] || die "host $S_N exists already"
      hosts+=("$hostspec")
      echo "$hostspec" >"$RUN/hosts/$S_N"
      [[ -z $S_DNS ]] || dns_changed=1
      netns+="netns add $S_NS"$'\n'
      host_batches
    else
      statics+="neigh replace $S_ADDR lladdr $S_MAC dev lan0 nud permanent"$'\n'
    fi
  done
  if ((${#hosts[@]} > 0)); then
    ip -batch - <<<"$netns" >/dev/null
    ip -n "$NS_SW" -batch - <<<"$SWITCH"
    # One "ip" per host namespace, a few at a time: the forks are the cost here. Each is
    # waited for by its pid: "wait -n" loses a job that ends while the shell is busy
    # starting the next one, and then fails with no job left to wait for.
    local pids=() pid
    for hostspec in "${hosts[@]}"; do
      parse_spec "$hostspec"
      host_batches
      { host_ipv6_settings && ip -n "$S_NS" -batch - <<<"$HOST"; } 9>&- &
      pids+=($!)
      if ((${#pids[@]} >= 8)); then
        wait "${pids[0]}" || die "configuring a host failed"
        pids=("${pids[@]:1}")
      fi
    done
    for pid in "${pids[@]}"; do
      wait "$pid" || die "configuring a host failed"
    done
    wait_links_up "${hosts[@]}"
    for hostspec in "${hosts[@]}"; do
      parse_spec "$hostspec"
      host_filter
      start_dns_responder
      start_responder
      start_mdns
      start_echo_responder
      start_kind_daemons
      if ((S_GATEWAY)); then
        ip -n "$NS_SCAN" route replace default via "$S_ADDR" dev lan0 ||
          die "the default route via host $S_N failed"
      fi
    done
    wait_responders
    wait_ipv6_addresses "${hosts[@]}"
  fi
  [[ -z $statics ]] || ip -n "$NS_SCAN" -batch - <<<"$statics"
  if ((dns_changed)); then restart_dns; fi
}

# --- commands -------------------------------------------------------------

cmd_up() {
  (($# >= 1)) || {
    usage >&2
    exit 2
  }
  check_id "$1"
  set_lan "$1"
  shift
  local wide=${BVX_LAN_WIDE:-0}
  [[ $wide =~ ^(0|1|1[6-9]|2[0-3])$ ]] || die "bad BVX_LAN_WIDE '$wide' (expected 1 or 16..23)"
  set_wide "$wide"
  lock_lan "$ID"
  teardown "$ID"
  # A failed "up" leaves nothing behind.
  trap 'status=$?; if ((status != 0)); then teardown "$ID"; fi' EXIT

  mkdir -p "$RUN/hosts"
  echo "$WIDE" >"$RUN/wide"
  local scan_addr=10.77.$ID.1/24 scan_mac
  ((WIDE == 0)) || scan_addr=10.78.0.1/$WIDE
  printf -v scan_mac '02:77:%02x:00:00:01' "$ID"

  printf 'netns add %s\n' "$NS_SW" "$NS_SCAN" | ip -batch - >/dev/null
  ip -n "$NS_SW" -batch - <<EOF
link set lo up
link add br0 type bridge stp_state 0 forward_delay 0 mcast_snooping 0
link set br0 addrgenmode none
link set br0 up
link add up0 type veth peer name lan0 address $scan_mac netns $NS_SCAN
link set up0 addrgenmode none
link set up0 master br0 up
EOF
  ip -n "$NS_SCAN" -batch - <<EOF
link set lo up
link set lan0 addrgenmode none
addr add $scan_addr dev lan0
link set lan0 up
EOF
  if [[ ${BVX_LAN_SWITCH_THREAD:-0} == 1 ]]; then switch_thread; fi
  # The scanner namespace sees its own resolver and hosts file.
  mkdir -p "/etc/netns/$NS_SCAN"
  printf 'nameserver %s\n' "$DNS_ADDR" >"/etc/netns/$NS_SCAN/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"/etc/netns/$NS_SCAN/hosts"
  ip netns exec "$NS_SCAN" nft -f - <<EOF
table inet bvxlan {
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr $DNS_BLACKHOLE drop
  }
}
EOF
  add_specs "$@"
  [[ -s $RUN/dnsmasq.pid ]] || restart_dns
  trap - EXIT
}

# The switch's work on a thread of its own: a veth hands its frames to the peer's NAPI
# (here run by a kernel thread) only with GRO on the peer and TSO off on the sender.
switch_thread() {
  command -v ethtool >/dev/null || die "BVX_LAN_SWITCH_THREAD=1 needs ethtool (tools/setup-debian.sh)"
  ip netns exec "$NS_SW" ethtool -K up0 gro on >/dev/null || die "ethtool failed on up0"
  ip netns exec "$NS_SW" sh -c 'echo 1 >/sys/class/net/up0/threaded' || die "no threaded NAPI on up0"
  ip netns exec "$NS_SCAN" ethtool -K lan0 tso off >/dev/null || die "ethtool failed on lan0"
  # That hand-over is a ring of 256 frames, and without a queue the veth drops what a burst
  # puts beyond it (the probes' connects, an ARP request among them). A queue of its own
  # makes it wait instead, as a real interface's does.
  ip netns exec "$NS_SCAN" tc qdisc replace dev lan0 root pfifo limit 1000 ||
    die "tc failed on lan0"
}

cmd_down() {
  (($# == 1)) || {
    usage >&2
    exit 2
  }
  check_id "$1"
  lock_lan "$1"
  teardown "$1"
}

cmd_add_host() {
  (($# == 2)) || {
    usage >&2
    exit 2
  }
  check_id "$1"
  lock_lan "$1"
  load_lan "$1"
  parse_spec "$2"
  if [[ $S_KIND == host ]]; then
    # A scan before the host joined left a failed cache entry; a real device announces
    # itself when it joins, so start it from a clean entry.
    ip -n "$NS_SCAN" neigh del "$S_ADDR" dev lan0 2>/dev/null || true
  fi
  add_specs "$2"
}

cmd_del_host() {
  (($# == 2)) || {
    usage >&2
    exit 2
  }
  check_id "$1"
  lock_lan "$1"
  load_lan "$1"
  local n=$2
  valid_host_number "$n" || die "bad host number '$n'"
  [[ -e $RUN/hosts/$n ]] || die "host $n is not on LAN $ID"
  local hostspec
  read -r hostspec <"$RUN/hosts/$n"
  parse_spec "$hostspec"
  stop_pidfile "$RUN/dns-$n.pid"
  stop_pidfile "$RUN/nbstat-$n.pid"
  stop_pidfile "$RUN/mdns-$n.pid"
  rm -rf "$RUN/avahi-$n"
  stop_pidfile "$RUN/echo-$n.pid"
  stop_kind_daemons "$n"
  if ((S_GATEWAY)); then
    ip -n "$NS_SCAN" route del default via "$S_ADDR" dev lan0 2>/dev/null || true
  fi
  stop_namespace_processes "$S_NS"
  # The host leaves the LAN at once with its switch port (a veth pair goes as one), while
  # the kernel may take a while to dismantle a deleted namespace when many are going.
  ip -n "$NS_SW" link del "h$n" 2>/dev/null || true
  ip netns del "$S_NS"
  rm -rf "/etc/netns/$S_NS" "$RUN/hosts/$n"
  # The device is gone at once, as after its cache entry expired.
  ip -n "$NS_SCAN" neigh del "$S_ADDR" dev lan0 2>/dev/null || true
  [[ -z $S_DNS ]] || restart_dns
}

main() {
  (($# >= 1)) || {
    usage >&2
    exit 2
  }
  local cmd=$1
  shift
  case $cmd in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  add-host) cmd_add_host "$@" ;;
  del-host) cmd_del_host "$@" ;;
  -h | --help | help) usage ;;
  *)
    usage >&2
    exit 2
    ;;
  esac
}

main "$@"
