#!/usr/bin/env bash
# Brings up a test LAN of real kinds of devices (bench/kinds_lan.hosts: a router, a NAS, a
# printer, a TV stick, an AirPlay TV, a laptop, a phone, a Windows-like PC, a speaker, a
# camera, a host with a random MAC and only a DNS name, a silent host), shows what nmap
# finds there, then runs a command inside the LAN's scanner namespace. Needs root. See
# bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/kinds_lan.sh [-l LAN_ID] [-f HOSTS_FILE] [-N] [-- COMMAND ARGS...]
  -l  test-LAN id, any free one 1..250 (default 230): subnet 10.77.ID.0/24
  -f  the host specs, one a line (default: bench/kinds_lan.hosts)
  -N  skip nmap
  COMMAND runs inside the scanner namespace after nmap, with BVX_LAN_ID, BVX_LAN_IFACE
  (lan0) and BVX_LAN_PREFIX (10.77.ID) set, e.g. bvx-scan -i lan0 --json; the script
  exits with its status.
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
id=230 hosts_file=$here/kinds_lan.hosts nmap=1
while getopts "l:f:Nh" opt; do
  case $opt in
  l) id=$OPTARG ;;
  f) hosts_file=$OPTARG ;;
  N) nmap=0 ;;
  h)
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
[[ ${1:-} != -- ]] || shift
bench_check_id "$id"
bench_need_root kinds_lan.sh
[[ -r $hosts_file ]] || {
  echo "kinds_lan.sh: cannot read $hosts_file" >&2
  exit 2
}
specs=()
while IFS= read -r line || [[ -n $line ]]; do
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
  specs+=("$line")
done <"$hosts_file"
((${#specs[@]} > 0)) || {
  echo "kinds_lan.sh: no host specs in $hosts_file" >&2
  exit 2
}

echo "== the LAN ($id): ${#specs[@]} hosts from ${hosts_file#"$root"/}"
printf '   %s\n' "${specs[@]}"

# Runs inside the scanner namespace: nmap's view, then the command.
inner=$(
  cat <<'EOF2'
set -uo pipefail
net=$BVX_LAN_PREFIX.0/24
if (($1)); then
  start=$EPOCHREALTIME
  echo "== nmap -sn -n $net"
  nmap -sn -n "$net" | grep -E "^(Nmap scan report|MAC Address|Nmap done)"
  echo "== nmap -sn -n -e lan0 --script broadcast-dns-service-discovery,broadcast-upnp-info $net"
  nmap -sn -n -e lan0 --script broadcast-dns-service-discovery,broadcast-upnp-info "$net" |
    grep -vE "^(Starting Nmap|Host is up|Nmap scan report|MAC Address|$)"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "== nmap took %.2f s in all\n", b - a }'
fi
shift
(($# > 0)) || exit 0
echo "== $*"
"$@"
EOF2
)
status=0
bash "$root/testlan/run-in-lan.sh" "$id" "${specs[@]}" -- bash -c "$inner" _ "$nmap" "$@" || status=$?
exit "$status"
