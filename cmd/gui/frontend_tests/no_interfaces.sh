#!/usr/bin/env bash
# Runs COMMAND in a network namespace of its own with only loopback up, and
# removes the namespace on every exit. Exits 77 (skipped) when it cannot run here.
set -euo pipefail
(($# >= 1)) || {
  echo "usage: no_interfaces.sh COMMAND ARGS..." >&2
  exit 2
}
if ((EUID != 0)) && [[ ${CI:-} != true ]]; then
  echo "SKIPPED: a network namespace needs root; run as root or with CI=true" >&2
  exit 77
fi
ns=bvx78-noif
ip netns del "$ns" 2>/dev/null || true
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
ip netns add "$ns"
ip -n "$ns" link set lo up
status=0
ip netns exec "$ns" "$@" || status=$?
exit "$status"
