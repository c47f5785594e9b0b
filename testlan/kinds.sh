# Sourced by testlan.sh: hosts of real kinds, made of real daemons from Debian (Avahi
# with service files, minidlna, miniupnpd, nmbd, wsdd, dropbear, busybox httpd) and plain
# TCP listeners (socat). Every daemon runs inside its host's namespace with its
# configuration, state, pid and log files in the host's own folder under the LAN's run
# folder ($RUN/host-N); "testlan.sh down" and "del-host" end them with the namespace.
# shellcheck shell=bash disable=SC2034 # its S_* and other variables are read by testlan.sh

readonly KIND_NAMES='printer tvstick airplay nas laptop phone router winpc camera speaker'
readonly AVAHI_SERVICE_PRESETS='printer tvstick airplay nas laptop phone speaker'

# PRESET: the options that kind $1 of host $S_N stands for (no forks: parse_spec runs
# often). Options written after kind= in a HOSTSPEC add to these or replace them.
kind_preset() {
  case $1 in
  printer) PRESET=(avahi-service=printer "http=Printer Status" listen=515+631+9100) ;;
  tvstick) PRESET=(avahi-service=tvstick listen=8008+8009) ;;
  airplay) PRESET=(avahi-service=airplay listen=7000) ;;
  nas) PRESET=("upnp=minidlna:Family NAS" avahi-service=nas "http=NAS Manager@5000" listen=139+445+548) ;;
  laptop) PRESET=(avahi-service=laptop ssh) ;;
  phone) PRESET=(avahi-service=phone listen=62078) ;;
  router) PRESET=("upnp=miniupnpd:Home Router" "http=Router Login" listen=53) ;;
  winpc) PRESET=("nmbd=WINPC-$S_N" wsdd silent ttl=128 listen=135+139+445+3389) ;;
  camera) PRESET=("http=IP Camera@80" "http-realm=IP Camera" listen=554) ;;
  speaker) PRESET=(avahi-service=speaker listen=1400) ;;
  *) return 1 ;;
  esac
}

# Parses one kind option $1 of HOSTSPEC $2 into the S_* variables; false when $1 is none.
parse_kind_option() {
  local part=$1 hostspec=$2 port
  case $part in
  avahi-service=*)
    local service=${part#avahi-service=}
    if [[ $service == /* ]]; then
      [[ $service =~ ^/[A-Za-z0-9._/-]+\.service$ && -f $service ]] ||
        die "bad Avahi service file '$service' in '$hostspec' (an existing /....service)"
    else
      [[ " $AVAHI_SERVICE_PRESETS " == *" $service "* ]] ||
        die "unknown Avahi service preset '$service' in '$hostspec' (one of: $AVAHI_SERVICE_PRESETS)"
    fi
    S_AVAHI_SERVICES+=("$service")
    ;;
  upnp=*)
    S_UPNP=${part#upnp=}
    S_UPNP_NAME=''
    if [[ $S_UPNP == *:* ]]; then
      S_UPNP_NAME=${S_UPNP#*:}
      S_UPNP=${S_UPNP%%:*}
      [[ $S_UPNP_NAME =~ ^[A-Za-z0-9][A-Za-z0-9\ ._-]{0,47}$ ]] ||
        die "bad UPnP friendly name in '$hostspec'"
    fi
    [[ $S_UPNP == minidlna || $S_UPNP == miniupnpd ]] ||
      die "upnp takes minidlna or miniupnpd, not '$S_UPNP', in '$hostspec'"
    ;;
  nmbd=*)
    S_NMBD=${part#nmbd=}
    [[ $S_NMBD =~ ^[A-Za-z0-9][A-Za-z0-9-]{0,14}$ ]] ||
      die "bad NetBIOS name '$S_NMBD' in '$hostspec' (1..15 letters, digits, '-')"
    ;;
  wsdd) S_WSDD=1 ;;
  gateway) S_GATEWAY=1 ;;
  ttl=*)
    S_TTL=${part#ttl=}
    if ! [[ $S_TTL =~ ^[1-9][0-9]{0,2}$ ]] || ((S_TTL > 255)); then
      die "bad TTL in '$hostspec' (1..255)"
    fi
    ;;
  ssh) S_SSH=1 ;;
  http=*)
    S_HTTP=${part#http=}
    S_HTTP_PORT=80
    if [[ $S_HTTP == *@* ]]; then
      S_HTTP_PORT=${S_HTTP##*@}
      S_HTTP=${S_HTTP%@*}
      valid_port "$S_HTTP_PORT" || die "bad HTTP port in '$hostspec'"
    fi
    [[ $S_HTTP =~ ^[A-Za-z0-9][A-Za-z0-9\ ._:\(\)/-]{0,62}$ ]] ||
      die "bad page title in '$hostspec' (letters, digits, blanks and ._:()/-)"
    ;;
  http-realm=*)
    S_HTTP_REALM=${part#http-realm=}
    [[ $S_HTTP_REALM =~ ^[A-Za-z0-9][A-Za-z0-9\ ._-]{0,47}$ ]] ||
      die "bad HTTP realm in '$hostspec'"
    ;;
  listen=*)
    local ports
    IFS=+ read -r -a ports <<<"${part#listen=}"
    ((${#ports[@]} >= 1 && ${#ports[@]} <= 16)) || die "listen takes 1..16 ports in '$hostspec'"
    for port in "${ports[@]}"; do
      valid_port "$port" || die "bad port '$port' in '$hostspec'"
      [[ " ${S_LISTEN[*]} " == *" $port "* ]] || S_LISTEN+=("$port")
    done
    ;;
  *) return 1 ;;
  esac
}

valid_port() { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && (($1 <= 65535)); }

# Checks what a HOSTSPEC's kind options need of each other once all are read.
finish_kind_options() {
  local hostspec=$1
  if ((${#S_AVAHI_SERVICES[@]} > 0)); then
    if [[ -z $S_MDNS ]]; then
      S_MDNS=avahi
      S_MDNS_NAME=${S_KIND_NAME:-host}-$S_N
    fi
    [[ $S_MDNS == avahi ]] || die "avahi-service needs mdns=avahi (or none) in '$hostspec'"
  fi
  [[ -z $S_HTTP_REALM || -n $S_HTTP ]] || die "http-realm needs http= in '$hostspec'"
  [[ -z $S_NMBD ]] || ((S_DROP137 == 0)) || die "nmbd and udp137=drop exclude each other in '$hostspec'"
  if ((S_WSDD)) && [[ -z $S_NMBD ]]; then S_WSDD_NAME=HOST-$S_N; else S_WSDD_NAME=$S_NMBD; fi
}

# --- Avahi service files ---------------------------------------------------------

# One <service> element: type, port, TXT records.
avahi_service_element() {
  local type=$1 port=$2 txt
  shift 2
  printf '  <service>\n    <type>%s</type>\n    <port>%s</port>\n' "$type" "$port"
  for txt in "$@"; do printf '    <txt-record>%s</txt-record>\n' "$txt"; done
  printf '  </service>\n'
}

# A service group: instance name $1, then the elements on stdin.
avahi_service_group() {
  printf '<?xml version="1.0" standalone="no"?>\n<!DOCTYPE service-group SYSTEM "avahi-service.dtd">\n'
  printf '<service-group>\n  <name>%s</name>\n' "$1"
  cat
  printf '</service-group>\n'
}

readonly AVAHI_GROUP_BREAK='<!-- next group -->'

# The service groups of preset $1 for host $S_N (MAC $S_MAC), AVAHI_GROUP_BREAK between
# two groups.
avahi_service_preset() {
  local id=${S_MAC//:/}
  case $1 in
  printer)
    {
      avahi_service_element _ipp._tcp 631 txtvers=1 qtotal=1 rp=ipp/print \
        "ty=Example LaserJet 400 M401dn" "product=(Example LaserJet 400 M401dn)" \
        pdl=application/pdf,image/urf,application/postscript Color=F Duplex=T \
        "usb_MFG=Example" "usb_MDL=LaserJet 400 M401dn" "note=Second floor"
      avahi_service_element _printer._tcp 515 txtvers=1 rp=queue "ty=Example LaserJet 400 M401dn" \
        "product=(Example LaserJet 400 M401dn)"
      avahi_service_element _pdl-datastream._tcp 9100 txtvers=1 "ty=Example LaserJet 400 M401dn" \
        "product=(Example LaserJet 400 M401dn)"
      avahi_service_element _http._tcp 80 path=/
    } | avahi_service_group "Office Printer"
    ;;
  tvstick)
    avahi_service_element _googlecast._tcp 8009 "id=${id}00000000000000000000" \
      cd=5B6D2E4C7A1F rm= ve=05 md=Chromecast ic=/setup/icon.png "fn=Living Room TV" ca=465413 \
      st=0 bs=FA8FCA5B1B3C nf=1 rs= |
      avahi_service_group "Chromecast-${id}"
    ;;
  airplay)
    avahi_service_element _airplay._tcp 7000 "deviceid=${S_MAC^^}" features=0x5A7FFFF7,0x1E \
      flags=0x4 model=AppleTV11,1 srcvers=610.20.41 "pi=$id" protovers=1.1 |
      avahi_service_group "Living Room"
    # A file holds one group, and the group one name.
    echo "$AVAHI_GROUP_BREAK"
    avahi_service_element _raop._tcp 7000 cn=0,1,2,3 da=true et=0,3,5 ft=0x5A7FFFF7,0x1E \
      md=0,1,2 am=AppleTV11,1 sf=0x4 tp=UDP vn=65537 vs=610.20.41 |
      avahi_service_group "${id^^}@Living Room"
    ;;
  nas)
    {
      avahi_service_element _smb._tcp 445
      avahi_service_element _afpovertcp._tcp 548
      avahi_service_element _device-info._tcp 9 model=Xserve
      avahi_service_element _http._tcp 5000 path=/
    } | avahi_service_group "Family NAS"
    ;;
  laptop)
    {
      avahi_service_element _workstation._tcp 9
      avahi_service_element _ssh._tcp 22
      avahi_service_element _device-info._tcp 9 model=MacBookPro18,3 osxvers=23
    } | avahi_service_group "Laptop-$S_N [${S_MAC}]"
    ;;
  phone)
    avahi_service_element _companion-link._tcp 49153 rpMd=iPhone14,2 rpVr=510.6.1 rpFl=0x20000 \
      "rpBA=${S_MAC^^}" rpAD=3b8e7a1c0d2f |
      avahi_service_group "Phone of Alex"
    ;;
  speaker)
    {
      avahi_service_element _sonos._tcp 1443 "info=/api/v1/players/RINCON_${id^^}01400/info" \
        vers=3 protovers=1.24.1 mdnssequence=0 "mhhid=Sonos_${id}" locationid=lc_1 \
        "sslport=1443" hhsslport=1843 variant=2 bootseq=12
      avahi_service_element _spotify-connect._tcp 1400 CPath=/spotifyzc VERSION=1.0
    } | avahi_service_group "Kitchen"
    ;;
  *) die "unknown Avahi service preset '$1'" ;;
  esac
}

# Writes host $S_N's service files into folder $1; AVAHI_GROUPS: how many it wrote.
write_avahi_services() {
  local dir=$1 service line count=0 file
  mkdir -p "$dir"
  AVAHI_GROUPS=0
  for service in "${S_AVAHI_SERVICES[@]}"; do
    count=$((count + 1))
    AVAHI_GROUPS=$((AVAHI_GROUPS + 1))
    if [[ $service == /* ]]; then
      cp "$service" "$dir/$count-${service##*/}"
      continue
    fi
    file=$dir/$count-$service.service
    : >"$file"
    while IFS= read -r line; do
      if [[ $line == "$AVAHI_GROUP_BREAK" ]]; then
        AVAHI_GROUPS=$((AVAHI_GROUPS + 1))
        file=$dir/$count-$service-$AVAHI_GROUPS.service
        : >"$file"
      else
        printf '%s\n' "$line" >>"$file"
      fi
    done < <(avahi_service_preset "$service")
  done
}

# --- daemons ---------------------------------------------------------------------

# Starts daemon $2... in host $S_NS; $1 names it (its pid file $RUN/kind-N-$1.pid and its
# log $RUN/host-N/$1.log). The pid recorded is the daemon's: it runs in the foreground.
start_kind_daemon() {
  local what=$1
  shift
  ip netns exec "$S_NS" "$@" </dev/null >"$HOST_DIR/$what.log" 2>&1 9>&- &
  echo $! >"$RUN/kind-$S_N-$what.pid"
}

# Remembers that daemon $1 of host $S_N is ready once its namespace listens on $2 ($3: tcp/udp).
await_port() { KIND_WAIT+=("$S_N $S_NS $1 $3 $2"); }

start_upnp() {
  local dir=$HOST_DIR/$S_UPNP name=$S_UPNP_NAME
  mkdir -p "$dir"
  if [[ $S_UPNP == minidlna ]]; then
    command -v minidlnad >/dev/null || die "upnp=minidlna needs minidlna (tools/setup-debian.sh)"
    mkdir -p "$dir/media" "$dir/db" "$dir/log"
    cat >"$dir/minidlna.conf" <<EOF
media_dir=V,$dir/media
db_dir=$dir/db
log_dir=$dir/log
port=8200
network_interface=eth0
friendly_name=${name:-Media Server $S_N}
model_name=Home Media Server
model_number=2.1
serial=$((100000 + S_N))
inotify=no
notify_interval=60
EOF
    start_kind_daemon minidlna minidlnad -S -f "$dir/minidlna.conf" -P "$dir/minidlna.pid"
    await_port minidlna 8200 tcp
  else
    command -v miniupnpd >/dev/null || die "upnp=miniupnpd needs miniupnpd-nftables (tools/setup-debian.sh)"
    local uuid
    printf -v uuid '3d9a6a53-6b0b-4d5e-9a4f-%012x' "$S_N"
    # The LAN's addresses are private, so the daemon announces the gateway and serves
    # its description but never maps a port: nothing it does leaves the host's namespace.
    cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=eth0
listening_ip=eth0
http_port=49152
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
notify_interval=60
friendly_name=${name:-Router $S_N}
manufacturer_name=Example Networks
manufacturer_url=http://$S_ADDR/
model_name=Example Router HR-1000
model_description=Home Router
model_number=HR-1000
model_url=http://$S_ADDR/
serial=$((200000 + S_N))
uuid=$uuid
presentation_url=http://$S_ADDR/
allow 1024-65535 $S_ADDR/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
    start_kind_daemon miniupnpd miniupnpd -d -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.pid"
    await_port miniupnpd 49152 tcp
  fi
}

start_nmbd() {
  command -v nmbd >/dev/null || die "nmbd= needs samba (tools/setup-debian.sh)"
  local dir=$HOST_DIR/samba d
  for d in lock state cache private run ncalrpc binddns log; do mkdir -p "$dir/$d"; done
  cat >"$dir/smb.conf" <<EOF
[global]
netbios name = $S_NMBD
workgroup = WORKGROUP
server string = $S_NMBD
interfaces = eth0
bind interfaces only = yes
server role = standalone server
lock directory = $dir/lock
state directory = $dir/state
cache directory = $dir/cache
private dir = $dir/private
pid directory = $dir/run
ncalrpc dir = $dir/ncalrpc
binddns dir = $dir/binddns
log file = $dir/log/%m.log
max log size = 200
EOF
  start_kind_daemon nmbd nmbd --foreground --no-process-group -s "$dir/smb.conf"
  await_port nmbd 137 udp
}

start_http() {
  local dir=$HOST_DIR/www extra=()
  mkdir -p "$dir/root"
  printf '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title></head>\n<body><h1>%s</h1></body></html>\n' \
    "$S_HTTP" "$S_HTTP" >"$dir/root/index.html"
  if [[ -n $S_HTTP_REALM ]]; then
    # Every page asks for a login, as a camera's does; the answer is never sent by a scanner.
    printf '/:admin:not-a-real-password\n' >"$dir/httpd.conf"
    extra=(-r "$S_HTTP_REALM" -c "$dir/httpd.conf")
  else
    : >"$dir/httpd.conf"
    extra=(-c "$dir/httpd.conf")
  fi
  start_kind_daemon httpd busybox httpd -f -p "$S_ADDR:$S_HTTP_PORT" -h "$dir/root" "${extra[@]}"
  await_port httpd "$S_HTTP_PORT" tcp
}

start_listeners() {
  local port
  for port in "${S_LISTEN[@]}"; do
    # Reads what a client sends, answers nothing, and gives up an idle client after 5 s.
    start_kind_daemon "listen-$port" socat -T 5 -u "TCP4-LISTEN:$port,bind=$S_ADDR,reuseaddr,fork,backlog=32" \
      OPEN:/dev/null,wronly
    await_port "listen-$port" "$port" tcp
  done
}

# Starts the kind daemons of the host in S_* (Avahi itself is started by start_mdns).
start_kind_daemons() {
  HOST_DIR=$RUN/host-$S_N
  # The namespace's own default: the TTL of everything the host sends, echo replies included.
  if [[ -n $S_TTL ]]; then
    ip netns exec "$S_NS" sysctl -qw "net.ipv4.ip_default_ttl=$S_TTL" ||
      die "setting the TTL of host $S_N failed"
  fi
  [[ -n $S_UPNP || -n $S_NMBD || $S_WSDD == 1 || $S_SSH == 1 || -n $S_HTTP || ${#S_LISTEN[@]} -gt 0 ]] ||
    return 0
  mkdir -p "$HOST_DIR"
  [[ -z $S_UPNP ]] || start_upnp
  [[ -z $S_NMBD ]] || start_nmbd
  if ((S_WSDD)); then
    command -v wsdd >/dev/null || die "wsdd needs wsdd (tools/setup-debian.sh)"
    start_kind_daemon wsdd wsdd -i eth0 -4 -s -n "$S_WSDD_NAME" -w WORKGROUP
    await_port wsdd 5357 tcp
  fi
  if ((S_SSH)); then
    command -v dropbear >/dev/null || die "ssh needs dropbear-bin (tools/setup-debian.sh)"
    dropbearkey -t ed25519 -f "$HOST_DIR/ssh_host_ed25519_key" >/dev/null 2>&1 ||
      die "dropbearkey failed for host $S_N"
    start_kind_daemon dropbear dropbear -F -E -s -p "$S_ADDR:22" -r "$HOST_DIR/ssh_host_ed25519_key" \
      -P "$HOST_DIR/dropbear.pid"
    await_port dropbear 22 tcp
  fi
  [[ -z $S_HTTP ]] || start_http
  ((${#S_LISTEN[@]} == 0)) || start_listeners
}

# Waits until every daemon in KIND_WAIT listens (up to 10 s each: a busy machine).
wait_kind_daemons() {
  local entry n ns what proto port i pid flag
  for entry in "${KIND_WAIT[@]}"; do
    read -r n ns what proto port <<<"$entry"
    flag=-t
    [[ $proto == tcp ]] || flag=-u
    for ((i = 0; i < 100; i++)); do
      [[ -n $(ip netns exec "$ns" ss -Hln "$flag" "sport = :$port" 2>/dev/null) ]] && continue 2
      read -r pid <"$RUN/kind-$n-$what.pid" || true
      running "$pid" || break
      sleep 0.1
    done
    die "$what of host $n does not listen on $proto $port; the end of its log:"$'\n'"$(
      tail -n 8 "$RUN/host-$n/$what.log" 2>&1)"
  done
}

# Ends the kind daemons of host $1 and removes its folder.
stop_kind_daemons() {
  local f
  for f in "$RUN/kind-$1-"*.pid; do
    [[ -e $f ]] && stop_pidfile "$f"
  done
  rm -rf "$RUN/host-$1"
}
