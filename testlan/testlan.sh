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

HOSTSPEC: N[,mac=aa:bb:cc:dd:ee:ff][,silent][,dns=NAME|dns=hang]
           [,netbios=NAME[@DELAYMS]][,udp137=drop]
          static=N@MAC             permanent ARP entry for 10.77.ID.N, no host behind it
          static-out=A.B.C.D@MAC   permanent ARP entry outside the subnet, on lan0
  N is 2..254. Default MAC: by N mod 4 the OUI 00:03:93 (Apple), b8:27:eb (Raspberry
  Pi), 00:50:56 (VMware) or 00:00:0c (Cisco), then 77:ID:N (hex).
  silent       drops ICMP echo (the host still lands in the ARP cache once pinged)
  dns=NAME     PTR record NAME;  dns=hang: the reverse lookup of the host hangs
  netbios=NAME a NetBIOS node-status responder answering NAME, after DELAYMS if given
               (needs BVX_NBSTAT_RESPONDER: path of bvx-nbstat-responder)
  udp137=drop  drops UDP 137; without a responder the port is refused at once

Environment: BVX_LAN_WIDE=1 with "up" builds the wide LAN used by the /16 soak:
scanner 10.78.0.1/16, host N (2..65534) at 10.78.N/256.N%256.
EOF
}

readonly RUN_ROOT=${BVX_TESTLAN_RUN:-/run/bvx-testlan}
readonly OUIS=(00:03:93 b8:27:eb 00:50:56 00:00:0c)
readonly DNS_ADDR=127.0.0.53
readonly DNS_BLACKHOLE=127.0.0.99 # lookups forwarded here never get an answer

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
  WIDE=$(<"$RUN/wide")
}

host_ns() { echo "bvx$ID-h$1"; }

max_host() { if ((WIDE)); then echo 65534; else echo 254; fi; }

host_addr() {
  if ((WIDE)); then
    echo "10.78.$(($1 >> 8)).$(($1 & 255))"
  else
    echo "10.77.$ID.$1"
  fi
}

default_mac() {
  if ((WIDE)); then
    printf '%s:78:%02x:%02x' "${OUIS[$1 % 4]}" $(($1 >> 8)) $(($1 & 255))
  else
    printf '%s:77:%02x:%02x' "${OUIS[$1 % 4]}" "$ID" "$1"
  fi
}

# The reverse-zone name of one host address, e.g. 5.3.77.10.in-addr.arpa.
reverse_name() {
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  echo "$d.$c.$b.$a.in-addr.arpa"
}

valid_mac() { [[ $1 =~ ^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$ ]]; }

# Parses one HOSTSPEC into the S_* variables.
parse_spec() {
  local spec=$1 part
  S_KIND=host S_N='' S_MAC='' S_SILENT=0 S_DNS='' S_NB='' S_NBDELAY=0 S_DROP137=0 S_ADDR=''
  case $spec in
  static=*@* | static-out=*@*)
    local key=${spec%%=*} rest=${spec#*=}
    S_KIND=$key
    S_MAC=${rest#*@}
    valid_mac "$S_MAC" || die "bad MAC in '$spec'"
    if [[ $key == static ]]; then
      S_N=${rest%%@*}
      valid_host_number "$S_N" || die "bad host number in '$spec'"
      S_ADDR=$(host_addr "$S_N")
    else
      S_ADDR=${rest%%@*}
      [[ $S_ADDR =~ ^([0-9]{1,3}\.){3}[0-9]{1,3}$ ]] || die "bad address in '$spec'"
    fi
    return
    ;;
  esac
  IFS=, read -r -a parts <<<"$spec"
  S_N=${parts[0]}
  valid_host_number "$S_N" || die "bad host number in '$spec' (expected 2..$(max_host))"
  S_MAC=$(default_mac "$S_N")
  for part in "${parts[@]:1}"; do
    case $part in
    mac=*) S_MAC=${part#mac=} && { valid_mac "$S_MAC" || die "bad MAC in '$spec'"; } ;;
    silent) S_SILENT=1 ;;
    dns=*)
      S_DNS=${part#dns=}
      [[ $S_DNS =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$ ]] || die "bad DNS name in '$spec'"
      ;;
    netbios=*)
      S_NB=${part#netbios=}
      if [[ $S_NB == *@* ]]; then
        S_NBDELAY=${S_NB##*@}
        S_NB=${S_NB%@*}
        [[ $S_NBDELAY =~ ^[0-9]{1,6}$ ]] || die "bad NetBIOS delay in '$spec'"
      fi
      [[ $S_NB =~ ^[A-Za-z0-9_.-]{1,15}$ ]] || die "bad NetBIOS name in '$spec' (1..15 characters)"
      ;;
    udp137=drop) S_DROP137=1 ;;
    *) die "unknown option '$part' in '$spec'" ;;
    esac
  done
  S_MAC=${S_MAC,,}
}

valid_host_number() {
  [[ $1 =~ ^[0-9]{1,5}$ ]] && (($1 >= 2 && $1 <= $(max_host)))
}

# Stops the process whose pid is in file $1, if it still runs.
stop_pidfile() {
  local file=$1 pid
  [[ -f $file ]] || return 0
  pid=$(<"$file")
  rm -f "$file"
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  stop_pids "$pid"
}

# True while process $1 runs (a zombie waiting for its reaper counts as ended).
running() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null || true)
  [[ -n $state && $state != Z && $state != X ]]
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

# Ends every process left in namespace $1 (all of them are ours: the namespace is).
stop_namespace_processes() {
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null || true)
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
  for ns in "${namespaces[@]}"; do
    stop_namespace_processes "$ns"
  done
  if ((${#namespaces[@]} > 0)); then
    printf 'netns del %s\n' "${namespaces[@]}" | ip -force -batch - 2>/dev/null || true
  fi
  for ns in "${namespaces[@]}"; do
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "/etc/netns/$NS_SCAN" "$RUN"
}

# Daemons started under the lock are given "9>&-" so that it ends with this script.
lock_lan() {
  mkdir -p "$RUN_ROOT/locks"
  exec 9>"$RUN_ROOT/locks/$1.lock"
  flock -w 60 9 || die "LAN $1 is locked by another run"
}

# --- DNS ------------------------------------------------------------------

write_dns_config() {
  local f n zone
  : >"$RUN/dns.hosts"
  {
    echo "listen-address=$DNS_ADDR"
    echo "bind-interfaces"
    echo "no-resolv"
    echo "no-hosts"
    echo "addn-hosts=$RUN/dns.hosts"
    echo "pid-file=$RUN/dnsmasq.pid"
    echo "log-facility=$RUN/dnsmasq.log"
    echo "user=root"
    if ((WIDE)); then zone=78.10.in-addr.arpa; else zone=$ID.77.10.in-addr.arpa; fi
    # Names of this LAN that nobody recorded are answered "no such name" at once.
    echo "local=/$zone/"
    for f in "$RUN"/hosts/*; do
      [[ -e $f ]] || continue
      n=${f##*/}
      parse_spec "$(<"$f")"
      if [[ $S_DNS == hang ]]; then
        echo "server=/$(reverse_name "$(host_addr "$n")")/$DNS_BLACKHOLE"
      elif [[ -n $S_DNS ]]; then
        echo "$(host_addr "$n") $S_DNS" >>"$RUN/dns.hosts"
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

# --- hosts ----------------------------------------------------------------

# Lines for "ip -n bvxID-sw -batch" that create host N's link ($S_* set).
switch_lines() {
  local port=h$1
  echo "link add $port type veth peer name eth0 address $S_MAC netns $(host_ns "$1")"
  echo "link set $port addrgenmode none"
  echo "link set $port master br0 up"
}

# Lines for "ip -n bvxID-hN -batch" that configure host N inside its namespace.
host_lines() {
  local plen=24
  ((WIDE)) && plen=16
  echo "link set lo up"
  echo "link set eth0 addrgenmode none"
  echo "addr add $(host_addr "$1")/$plen dev eth0"
  echo "link set eth0 up"
}

host_filter() {
  ((S_SILENT || S_DROP137)) || return 0
  {
    echo "table inet bvxhost {"
    echo "  chain input {"
    echo "    type filter hook input priority 0; policy accept;"
    ((S_SILENT)) && echo "    icmp type echo-request drop"
    ((S_DROP137)) && echo "    udp dport 137 drop"
    echo "  }"
    echo "}"
  } | ip netns exec "$(host_ns "$S_N")" nft -f - || die "nft failed in $(host_ns "$S_N")"
}

start_responder() {
  [[ -n $S_NB ]] || return 0
  local responder=${BVX_NBSTAT_RESPONDER:-}
  [[ -n $responder && -x $responder ]] ||
    die "netbios=$S_NB needs BVX_NBSTAT_RESPONDER (the path of bvx-nbstat-responder)"
  local pidfile=$RUN/nbstat-$S_N.pid i
  rm -f "$pidfile"
  ip netns exec "$(host_ns "$S_N")" "$responder" --name "$S_NB" --delay-ms "$S_NBDELAY" \
    --mac "$S_MAC" --pid-file "$pidfile" </dev/null >/dev/null 2>&1 9>&- &
  # The responder writes its pid file once its socket is bound.
  for ((i = 0; i < 50; i++)); do
    [[ -s $pidfile ]] && return 0
    kill -0 $! 2>/dev/null || die "NetBIOS responder of host $S_N exited"
    sleep 0.1
  done
  die "NetBIOS responder of host $S_N did not start"
}

static_line() {
  echo "neigh replace $S_ADDR lladdr $S_MAC dev lan0 nud permanent"
}

# Creates the hosts of the specs given (statics included) on a LAN whose bridge exists.
add_specs() {
  local spec hosts=() statics=() dns_changed=0
  for spec in "$@"; do
    parse_spec "$spec"
    if [[ $S_KIND == host ]]; then
      [[ ! -e $RUN/hosts/$S_N ]] || die "host $S_N exists already"
      hosts+=("$spec")
      echo "$spec" >"$RUN/hosts/$S_N"
      [[ -z $S_DNS ]] || dns_changed=1
    else
      statics+=("$spec")
    fi
  done
  if ((${#hosts[@]} > 0)); then
    for spec in "${hosts[@]}"; do
      parse_spec "$spec"
      echo "netns add $(host_ns "$S_N")"
    done | ip -batch - >/dev/null
    for spec in "${hosts[@]}"; do
      parse_spec "$spec"
      switch_lines "$S_N"
    done | ip -n "$NS_SW" -batch -
    for spec in "${hosts[@]}"; do
      parse_spec "$spec"
      host_lines "$S_N" | ip -n "$(host_ns "$S_N")" -batch -
      host_filter
      start_responder
    done
  fi
  if ((${#statics[@]} > 0)); then
    for spec in "${statics[@]}"; do
      parse_spec "$spec"
      static_line
    done | ip -n "$NS_SCAN" -batch -
  fi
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
  WIDE=0
  [[ ${BVX_LAN_WIDE:-0} == 1 ]] && WIDE=1
  lock_lan "$ID"
  teardown "$ID"
  # A failed "up" leaves nothing behind.
  trap 'status=$?; if ((status != 0)); then teardown "$ID"; fi' EXIT

  mkdir -p "$RUN/hosts"
  echo "$WIDE" >"$RUN/wide"
  local scan_addr=10.77.$ID.1/24 scan_mac
  ((WIDE)) && scan_addr=10.78.0.1/16
  scan_mac=$(printf '02:77:%02x:00:00:01' "$ID")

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
  parse_spec "$(<"$RUN/hosts/$n")"
  stop_pidfile "$RUN/nbstat-$n.pid"
  stop_namespace_processes "$(host_ns "$n")"
  ip netns del "$(host_ns "$n")"
  rm -rf "/etc/netns/$(host_ns "$n")" "$RUN/hosts/$n"
  # The device is gone at once, as after its cache entry expired.
  ip -n "$NS_SCAN" neigh del "$(host_addr "$n")" dev lan0 2>/dev/null || true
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
