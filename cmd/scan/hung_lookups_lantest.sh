#!/usr/bin/env bash
# bvx-scan on a /24 whose every reverse lookup hangs (hosts 2..254, all dns=hang):
# one scan reports every host, and a SIGINT at moments across the sweep and the name
# lookups ends bvx-scan with status 130. Prints the scan's time and each signal's
# latency; the only bounds are against a hang. Registered as bvx_scan_hung_lookups_lantest.
# usage: run-in-lan.sh ID 2,dns=hang ... 254,dns=hang -- bash hung_lookups_lantest.sh PATH-OF-bvx-scan
set -euo pipefail
scan=${1:?usage: hung_lookups_lantest.sh PATH-OF-bvx-scan}
p=${BVX_LAN_PREFIX:?run inside a test LAN (testlan/run-in-lan.sh)}
failures=0
fail() {
  echo "FAIL - $1"
  failures=$((failures + 1))
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

start=$(now_ms)
out=$(timeout 60 "$scan" -i "$BVX_LAN_IFACE" --csv)
echo "a scan of the /24 with every reverse lookup hung took $(($(now_ms) - start)) ms"
missing=0
for n in $(seq 2 254); do grep -q "^\"$p\.$n\"," <<<"$out" || missing=$((missing + 1)); done
if ((missing == 0)); then
  echo "ok - every one of the 253 hosts is reported"
else
  fail "$missing of the 253 hosts are missing"
fi

# SIGINT during the sweep, as the first names are asked, and while every lookup hangs.
for delay in 0.2 0.8 1.6 2.4; do
  errors=$(mktemp)
  "$scan" -i "$BVX_LAN_IFACE" >/dev/null 2>"$errors" &
  pid=$!
  sleep "$delay"
  sent=$(now_ms)
  if ! kill -INT "$pid" 2>/dev/null; then
    fail "bvx-scan ended before SIGINT ${delay}s into the scan: $(tr '\n' ' ' <"$errors")"
    wait "$pid" || true
    continue
  fi
  # Waited for as it ends; the watchdog only guards against a hang.
  (
    sleep 10
    kill -KILL "$pid" 2>/dev/null
  ) >/dev/null 2>&1 &
  watchdog=$!
  status=0
  wait "$pid" || status=$?
  ended=$(now_ms)
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  if ((status == 137)); then
    fail "SIGINT ${delay}s into the scan did not end it within 10 s"
    continue
  fi
  echo "SIGINT ${delay}s into the scan: ended after $((ended - sent)) ms with status $status"
  ((status == 130)) || fail "status $status after SIGINT, expected 130: $(tr '\n' ' ' <"$errors")"
  rm -f "$errors"
done
echo "$failures failure(s)"
((failures == 0))
