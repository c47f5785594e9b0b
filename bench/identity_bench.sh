#!/usr/bin/env bash
# What a scan with identity costs, beside nmap, on the kinds LAN (bench/kinds_lan.hosts,
# brought up by bench/kinds_lan.sh): from one run, -n times each with a cold neighbour
# table, inside the LAN's scanner namespace: `nmap -sn`, `nmap -sn --script
# broadcast-dns-service-discovery,broadcast-upnp-info`, `bvx-scan -i lan0 --json` and
# `bvx-scan -i lan0 --json --no-probes`, and nmap's scripts once more without name
# lookups (-n): after its scripts, nmap's own parallel resolver waits 13 s here for answers
# it does not take from the LAN's name server (with --system-dns it does not). Prints each
# run's wall time, the medians, the goals (identity scan at most 0.75 x nmap -sn and at
# most 1.1 x the scan without probes) and, per host, the kind and model bvx-scan found
# beside what nmap's scripts showed.
# Needs root. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF2'
usage: bench/identity_bench.sh [-b BUILD] [-l LAN_ID] [-n RUNS]
  -b  the build folder holding bvx-scan (default: build)
  -l  test-LAN id, any free one 1..250 (default 231): subnet 10.77.ID.0/24
  -n  runs of each (default 5)
EOF2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=$root/build id=231 runs=5
while getopts "b:l:n:h" opt; do
  case $opt in
  b) build=$(cd "$OPTARG" && pwd) ;;
  l) id=$OPTARG ;;
  n) runs=$OPTARG ;;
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
bench_check_id "$id"
bench_check_runs "$runs" 99
bench_need_root identity_bench.sh
bench_need_built "$build/bvx-scan"
bench_need_tools identity_bench.sh nmap jq
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs inside the scanner namespace (kinds_lan.sh takes the LAN down afterwards).
cat >"$work/inner.sh" <<'EOF2'
set -uo pipefail
scan=$1 runs=$2 out=$3
net=$BVX_LAN_PREFIX.0/24
scripts=broadcast-dns-service-discovery,broadcast-upnp-info
tools=("nmap -sn $net" "nmap -sn -e lan0 --script $scripts $net" "bvx-scan -i lan0 --json"
  "bvx-scan -i lan0 --json --no-probes" "nmap -sn -n -e lan0 --script $scripts $net")
# One run of tool $1 (an index into tools) as run $2: its output in $out, its time in
# $out/times ("TOOL RUN SECONDS").
measure() {
  local file=$out/$1.$2 start end
  ip neigh flush dev lan0 2>/dev/null
  start=$EPOCHREALTIME
  case $1 in
  0) nmap -sn "$net" >"$file" 2>&1 ;;
  1) nmap -sn -e lan0 --script "$scripts" "$net" >"$file" 2>&1 ;;
  2) "$scan" -i lan0 --json >"$file" 2>/dev/null ;;
  3) "$scan" -i lan0 --json --no-probes >"$file" 2>/dev/null ;;
  4) nmap -sn -n -e lan0 --script "$scripts" "$net" >"$file" 2>&1 ;;
  esac
  end=$EPOCHREALTIME
  echo "$1 $2 $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')" >>"$out/times"
}
for ((run = 1; run <= runs; run++)); do
  for tool in 0 1 2 3 4; do measure "$tool" "$run"; done
done
printf '%s\n' "${tools[@]}" >"$out/tools"
EOF2
bash "$here/kinds_lan.sh" -l "$id" -N -- bash "$work/inner.sh" "$build/bvx-scan" "$runs" "$work"

mapfile -t tools <"$work/tools"
# Devices each run found: nmap's "(N hosts up)", our JSON's records.
devices() {
  case $1 in
  0 | 1 | 4) sed -n 's/.*(\([0-9]*\) hosts\{0,1\} up).*/\1/p' "$work/$1.$2" ;;
  *) jq length "$work/$1.$2" ;;
  esac
}
times() { awk -v t="$1" '$1 == t { print $3 }' "$work/times"; }

echo
echo "== wall time in seconds, each run from a cold neighbour table (devices up)"
labels=(nmap-sn nmap-scripts bvx-scan bvx-scan-no-probes nmap-scripts-n)
printf '%-4s' run
for t in 0 1 2 3 4; do printf ' %20s' "${labels[t]}"; done
echo
for ((run = 1; run <= runs; run++)); do
  printf '%-4s' "$run"
  for t in 0 1 2 3 4; do
    printf ' %20s' "$(awk -v t="$t" -v r="$run" '$1 == t && $2 == r { print $3 }' "$work/times") ($(devices "$t" "$run"))"
  done
  echo
done
echo
printf '%-20s %9s %7s %7s  %s\n' tool median_s min_s max_s command
declare -a medians
for t in 0 1 2 3 4; do
  medians[t]=$(times "$t" | median)
  printf '%-20s %9s %7s %7s  %s\n' "${labels[t]}" "${medians[t]}" "$(times "$t" | sort -g | head -1)" \
    "$(times "$t" | sort -g | tail -1)" "${tools[t]}"
done
awk -v id="${medians[2]}" -v sn="${medians[0]}" -v np="${medians[3]}" 'BEGIN {
  printf "goal: identity scan <= 0.75 x nmap -sn: %.3f s against %.3f s (%.2f x): %s\n",
    id, 0.75 * sn, id / sn, id <= 0.75 * sn ? "met" : "NOT met"
  printf "goal: identity scan <= 1.10 x --no-probes: %.3f s against %.3f s (%.2f x): %s\n",
    id, 1.1 * np, id / np, id <= 1.1 * np ? "met" : "NOT met"
}'

# What nmap's scripts showed per address: the DNS-SD types, and a model where a TXT key
# (ty, model, md, am, rpMd, usb_MDL) or a UPnP description (Model Name) names one.
awk '
  /^\|     [0-9]+\/(tcp|udp) / { service = $3; model = ""; next }
  /^\|     Device Information/ { service = "device-info"; model = ""; next }
  /^\|       (ty|model|md|am|rpMd|usb_MDL)=/ { sub(/^\|       [A-Za-z_]+=/, ""); if (model == "") model = $0; next }
  /^\|_? +Address=/ {
    sub(/^\|_? +Address=/, ""); ip = $0
    services[ip] = services[ip] (services[ip] == "" ? "" : ",") service
    if (model != "" && models[ip] == "") models[ip] = model
    next
  }
  /Location: http:\/\// { ip = $0; sub(/.*http:\/\//, "", ip); sub(/[:\/].*/, "", ip); upnp = ip; next }
  /Model Name: / { m = $0; sub(/.*Model Name: /, "", m); if (upnp != "") upnpModels[upnp] = m; next }
  END {
    for (ip in services) print ip "\t" services[ip] "\t" (models[ip] == "" ? "-" : models[ip])
    for (ip in upnpModels) print ip "\tupnp\t" upnpModels[ip]
  }' "$work/1.$runs" >"$work/nmap-found"

echo
echo "== what the last run found, by address"
printf '%-14s %-9s %-28s %-44s %s\n' ip kind model "nmap scripts: services" "nmap scripts: model"
jq -r '.[] | select(.ip != "-") | [.ip, .kind, .model] | @tsv' "$work/2.$runs" |
  sort -t. -k4 -n | while IFS=$'\t' read -r ip kind model; do
  nmap_services=$(awk -F'\t' -v ip="$ip" '$1 == ip && $2 != "upnp" { print $2 }' "$work/nmap-found")
  nmap_model=$(awk -F'\t' -v ip="$ip" '$1 == ip && $3 != "-" { print $3; exit }' "$work/nmap-found")
  printf '%-14s %-9s %-28s %-44s %s\n' "$ip" "$kind" "$model" "${nmap_services:--}" "${nmap_model:--}"
done
jq -r --arg self "10.77.$id.1" '
  [.[] | select(.ip != $self)] as $d |
  "bvx-scan: \($d | map(select(.kind != "unknown")) | length) of \($d | length) devices with a kind, \($d | map(select(.model != "-")) | length) with a model (the scanner itself left out)"' \
  "$work/2.$runs"
awk -F'\t' '$2 != "upnp" { hosts[$1] = 1 } $3 != "-" { models[$1] = 1 }
  END { printf "nmap scripts: %d addresses with services, %d with a model; they name no kind\n", length(hosts), length(models) }' \
  "$work/nmap-found"
