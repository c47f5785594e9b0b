#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12. Run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# avahi-daemon, minidlna, miniupnpd, Samba (nmbd), wsdd and dropbear are installed for the
# test LAN's hosts only, where the tests start them inside their own namespaces. They must
# never run in the machine's own namespace, where they would announce this machine on the
# real network: services stay stopped while installing, and the system's own instances
# are masked. radvd is the test LAN's router advertisements, started in a scanner
# namespace with a private configuration; its own unit is masked too.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
readonly test_lan_units=(avahi-daemon.service avahi-daemon.socket minidlna.service miniupnpd.service
  nmbd.service smbd.service samba-ad-dc.service wsdd.service dropbear.service)
mask_test_lan_units() {
  if command -v systemctl >/dev/null; then
    systemctl mask "${test_lan_units[@]}" >/dev/null 2>&1 || true
  fi
}
mask_test_lan_units
apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates libc-ares-dev libexpat1-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev libsqlite3-dev \
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth imagemagick xdotool x11-utils \
  libegl1 libegl-mesa0 libgl1-mesa-dri dbus-x11 dbus-daemon fonts-dejavu-core \
  iproute2 nftables iputils-ping dnsmasq-base procps avahi-daemon radvd \
  ethtool fping nmap arp-scan clang-format clang-tidy-22 clang-22 lld-22 libclang-rt-22-dev \
  librsvg2-bin man-db desktop-file-utils appstream bubblewrap xdg-dbus-proxy libcap2-bin \
  dpkg-dev fakeroot file lintian mmdebstrap \
  minidlna miniupnpd-nftables samba samba-common-bin wsdd dropbear-bin busybox socat \
  bind9-dnsutils curl jq >/dev/null
# The window and page tests run on Node.js (its test runner and fetch); keep a newer
# Node.js where one is installed already.
command -v node >/dev/null || apt-get install -y -qq --no-install-recommends nodejs >/dev/null
# npm installs the page tests' own packages (cmd/gui/frontend_tests: npm ci).
command -v npm >/dev/null || apt-get install -y -qq --no-install-recommends npm >/dev/null
mask_test_lan_units
