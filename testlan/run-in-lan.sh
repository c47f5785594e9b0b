#!/usr/bin/env bash
# Runs one command inside the scanner namespace of a fresh test LAN and removes the
# LAN afterwards, whatever happens. Exits 77 (skipped) when it cannot run here.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: run-in-lan.sh ID HOSTSPEC... -- COMMAND ARGS...
Brings up test LAN ID (see testlan.sh), runs COMMAND in namespace bvxID-scan with
BVX_LAN_ID=ID BVX_LAN_IFACE=lan0 BVX_LAN_PREFIX=10.77.ID, removes the LAN on every
exit and returns COMMAND's status. BVX_LAN_NEIGH_THRESHOLDS holds the machine's
neighbour-table gc_thresh1, 2 and 3, which only the machine's own namespace can read
as sysctls. Exits 77 when not root (unless CI=true).
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testlan=$here/testlan.sh

(($# >= 2)) || {
  usage >&2
  exit 2
}
id=$1
shift
specs=()
while (($# > 0)) && [[ $1 != -- ]]; do
  specs+=("$1")
  shift
done
(($# >= 2)) || {
  usage >&2
  exit 2
}
shift # the "--"

if ((EUID != 0)) && [[ ${CI:-} != true ]]; then
  echo "SKIPPED: the test LAN needs root (network namespaces); run as root or with CI=true" >&2
  exit 77
fi

trap 'bash "$testlan" down "$id"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash "$testlan" up "$id" "${specs[@]}"

thresholds=$(cat /proc/sys/net/ipv4/neigh/default/gc_thresh{1,2,3} 2>/dev/null | tr '\n' ' ')
status=0
ip netns exec "bvx$id-scan" env BVX_LAN_ID="$id" BVX_LAN_IFACE=lan0 BVX_LAN_PREFIX="10.77.$id" \
  BVX_LAN_NEIGH_THRESHOLDS="${thresholds% }" "$@" || status=$?
exit "$status"
