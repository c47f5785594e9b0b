#!/usr/bin/env bash
# clean_root_test.sh BUILD_DIR VERSION APP_ID: the Debian package works on a machine that
# never built it. VERSION and APP_ID are the project's (CMakeLists.txt).
#
# Builds the .deb from BUILD_DIR (cpack), checks it with lintian (no hardening tags either)
# and readelf (every program it holds is PIE with BIND_NOW and RELRO), makes a minimal
# Debian 12 root with mmdebstrap from this machine's own apt sources, installs the package
# there with apt (so its dependencies come in), runs both programs from their installed
# paths (the window's web process inside bubblewrap's sandbox), then purges the package and
# checks that nothing of it is left.
#
# Nothing in the root may send anything: bvx-scan and the window run inside a fresh,
# empty network namespace (unshare -n: only a loopback that is down). Only apt talks to
# the mirror. The window runs on a private Xvfb display and is photographed to
# BUILD_DIR/package-test/window.png.
#
# Needs root, mmdebstrap, lintian, binutils, Xvfb, ImageMagick and xdotool (tools/setup-debian.sh).
# Skips (77) without them, except under CI=true. Downloaded packages are kept in
# BUILD_DIR/package-test/apt-cache for the next run; BVX_KEEP_ROOT=1 keeps the root.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 BUILD_DIR VERSION APP_ID" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
project_version=$2
app_id=$3
work=$build/package-test
root=$work/root
cache=$work/apt-cache
started=$SECONDS

say() { printf '== %s (%ds)\n' "$*" $((SECONDS - started)); }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  if [[ ${CI:-} == true ]]; then fail "$* (under CI=true this must run)"; fi
  echo "SKIP: $*"
  exit 77
}

[[ $(id -u) -eq 0 ]] || skip "needs root (mount, PID and network namespaces)"
for tool in cpack mmdebstrap lintian dpkg-deb readelf unshare pivot_root Xvfb xdotool import identify; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/setup-debian.sh installs it)"
done

xvfb_pid=
window_pid=
cleanup() {
  [[ -n $window_pid ]] && kill -KILL -- -"$window_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  # Every mount was made in a private mount namespace that is gone by now, so the root
  # is plain files; --one-file-system guards against anything still mounted anyway.
  if [[ ${BVX_KEEP_ROOT:-} != 1 && -d $root ]]; then rm -rf --one-file-system "$root"; fi
  return 0
}
trap cleanup EXIT

# --- The package -------------------------------------------------------------------------
say "building the package"
# Start afresh, but keep the downloaded packages.
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name apt-cache -exec rm -rf --one-file-system {} +
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
}
debs=("$build"/packages/bvx-ipscanner_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in $build/packages"
deb=${debs[0]}
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --info "$deb"

say "checking what the package holds"
# Exactly the two programs and their files: no test tools, no automation variant.
expected=(
  ./usr/bin/bvx-ipscanner
  ./usr/bin/bvx-scan
  ./usr/libexec/bvx-ipscanner/bvx-arp-sweep
  ./usr/share/applications/$app_id.desktop
  ./usr/share/doc/bvx-ipscanner/changelog.gz
  ./usr/share/doc/bvx-ipscanner/copyright
  ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
  ./usr/share/lintian/overrides/bvx-ipscanner
  ./usr/share/man/man1/bvx-ipscanner.1.gz
  ./usr/share/man/man1/bvx-scan.1.gz
  ./usr/share/metainfo/$app_id.metainfo.xml
)
for size in 16 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if ! diff -u <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual"); then
  fail "the package's files differ from the expected list (- expected, + packaged)"
fi
# Owned by root, directories 0755, programs 0755, everything else 0644.
bad_modes=$(dpkg-deb --contents "$deb" | awk '
  $2 != "root/root" { print; next }
  /^d/ && $1 != "drwxr-xr-x" { print; next }
  /^-/ && $6 ~ /\/usr\/(bin|libexec)\// && $1 != "-rwxr-xr-x" { print; next }
  /^-/ && $6 !~ /\/usr\/(bin|libexec)\// && $1 != "-rw-r--r--" { print }')
[[ -z $bad_modes ]] || fail "unexpected owners or modes:"$'\n'"$bad_modes"
for program in bin/bvx-ipscanner bin/bvx-scan libexec/bvx-ipscanner/bvx-arp-sweep; do
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$program" >"$work/program"
  if file "$work/program" | grep -q 'not stripped'; then fail "$program is not stripped"; fi
  rm -f "$work/program"
done
depends=$(dpkg-deb --field "$deb" Depends)
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for needed in iputils-ping libcap2-bin bubblewrap xdg-dbus-proxy libwebkit2gtk-4.1-0 libgtk-3-0 \
  libc-ares2 libstdc++6 libc6; do
  grep -qxF "$needed" <<<"$depends_names" || fail "Depends lacks $needed: $depends"
done
# Nothing the programs run or read is merely recommended.
recommends=$(dpkg-deb --field "$deb" Recommends)
[[ -z $recommends ]] || fail "the package recommends $recommends, which nothing uses"

say "lintian"
# Errors and warnings fail; the overrides the package carries explain themselves.
lintian --fail-on error,warning "$deb"
# The hardening tags, some of which lintian only shows when asked for info tags: none at all.
hardening_tags=hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-pie,hardening-no-relro
hardening=$(lintian --display-info --tags "$hardening_tags" "$deb") || fail "lintian failed"
[[ -z $hardening ]] || fail "lintian reports missing hardening:"$'\n'"$hardening"
echo "lintian: no hardening tags ($hardening_tags)"

say "every program is hardened"
# Each ELF file the package holds resolves its symbols at start (BIND_NOW), keeps its
# relocations read-only afterwards (GNU_RELRO) and is position-independent (PIE).
unpacked=$work/unpacked
mkdir -p "$unpacked"
dpkg-deb --extract "$deb" "$unpacked"
programs=0
while IFS= read -r -d '' path; do
  head -c 4 "$path" | cmp -s - <(printf '\177ELF') || continue
  name=${path#"$unpacked"}
  dynamic=$(readelf --dynamic --wide "$path")
  grep -Eq '\(FLAGS\).*\bBIND_NOW\b' <<<"$dynamic" || fail "$name: no BIND_NOW in its FLAGS"
  grep -Eq '\(FLAGS_1\).*\bNOW\b.*\bPIE\b' <<<"$dynamic" || fail "$name: FLAGS_1 lacks NOW or PIE"
  readelf --program-headers --wide "$path" | grep -q GNU_RELRO || fail "$name: no GNU_RELRO segment"
  echo "$name: $(grep -E '\(FLAGS(_1)?\)' <<<"$dynamic" | sed 's/.*(\(FLAGS[_1]*\)) *\(Flags: \)*/\1 /' | tr '\n' ' ')RELRO"
  programs=$((programs + 1))
done < <(find "$unpacked" -type f -print0 | sort -z)
[[ $programs -ge 2 ]] || fail "found $programs programs in the package"
rm -rf "$unpacked"

# --- A fresh Debian 12 root --------------------------------------------------------------
# The Debian 12 sources this machine's apt is configured with (sources.list and
# sources.list.d), as apt itself reads them; no other network source is reachable.
mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(ARCHITECTURE)' \
  'Created-By: Packages' | awk -v arch="$(dpkg --print-architecture)" \
  '$2 ~ /^bookworm(-updates|-security)?$/ && $4 == arch { print "deb " $1 " " $2 " " $3 }' | sort -u)
[[ ${#sources[@]} -gt 0 ]] || skip "this machine's apt has no Debian 12 (bookworm) source"
printf 'apt source: %s\n' "${sources[@]}"

say "making a minimal Debian 12 root"
rm -rf --one-file-system "$root"
mkdir -p "$cache"
# Keep what apt downloads for the next run: copy the cache in before, and out after.
# mmdebstrap mounts /proc, /sys and /dev in the root while it works: in a mount namespace
# of its own, those mounts go away with it however it ends. The apt options stay in the
# root, so the package's own install retries a failed download from the mirror as well.
unshare --mount --propagation private -- mmdebstrap --variant=apt --mode=root --skip=cleanup/apt/lists \
  --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Languages "none"' \
  --aptopt='Acquire::Retries "5"' \
  --aptopt='APT::Install-Recommends "false"' --dpkgopt=force-unsafe-io \
  --setup-hook="mkdir -p \"\$1\"/var/cache/apt/archives && find '$cache' -name '*.deb' -exec cp -t \"\$1\"/var/cache/apt/archives/ {} +" \
  --customize-hook="find \"\$1\"/var/cache/apt/archives -name '*.deb' -exec cp -t '$cache' {} +" \
  --skip=essential/unlink \
  bookworm "$root" "${sources[@]}" 2>"$work/mmdebstrap.log" ||
  {
    tail -40 "$work/mmdebstrap.log" >&2
    fail "mmdebstrap could not make the root"
  }
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The root's paths, less those that apt, dpkg and running programs change on their own
# (kernel file systems, /tmp, logs, caches, the package database, root's home).
file_list() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
    -o -path ./tmp -o -path ./var/tmp -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt \
    -o -path ./var/lib/dpkg -o -path ./root \) -prune -o -print | sort)
}
file_list >"$work/files-before.txt"

# in_root [--isolated] COMMAND...: runs COMMAND in the root, in a mount and PID namespace
# of its own (with /proc, /sys, /dev and /tmp) that vanishes with it. --isolated adds a
# fresh network namespace: nothing the command does can reach any network.
# The root becomes the namespace's root file system (pivot_root), as on a booted machine,
# not a chroot: bubblewrap, which sandboxes the window's web process, moves its own root
# with pivot_root, and the kernel refuses that inside a chroot.
in_root() {
  local isolate=()
  if [[ $1 == --isolated ]]; then
    isolate=(--net)
    shift
  fi
  unshare --mount --pid --fork --kill-child "${isolate[@]}" -- /bin/bash -euc '
    root=$1
    shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    if [[ -n ${X11_SOCKETS:-} ]]; then
      mkdir -p "$root/tmp/.X11-unix"
      mount --bind "$X11_SOCKETS" "$root/tmp/.X11-unix"
    fi
    # The old root goes to a folder on the new root'\''s private /tmp and is detached from
    # there with its own umount (the bare root has none).
    old=/tmp/.old-root
    umount=$old$(command -v umount)
    mkdir "$root$old"
    cd "$root"
    pivot_root . "${old#/}"
    cd /
    "$umount" --lazy "$old"
    rmdir "$old"
    exec /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' in_root "$root" "$@"
}

say "installing the package with apt"
cp "$deb" "$root/root/bvx.deb"
mkdir -p "$root/var/cache/apt/archives"
find "$cache" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  /root/bvx.deb >"$work/apt-install.log" 2>&1 || {
  tail -40 "$work/apt-install.log" >&2
  fail "apt could not install the package"
}
rm -f "$root/root/bvx.deb"
find "$root/var/cache/apt/archives" -name '*.deb' -exec cp -nt "$cache" {} +
grep -E '^(Get|Selecting|Setting up)' "$work/apt-install.log" | grep -c '^Setting up' |
  xargs printf 'packages set up: %s\n'
in_root dpkg -L bvx-ipscanner >"$work/package-files.txt"
file_list >"$work/files-installed.txt"

say "the ARP helper's capability"
# postinst gave it CAP_NET_RAW, permitted only; it takes nothing but an interface name.
caps=$(in_root getcap /usr/libexec/bvx-ipscanner/bvx-arp-sweep)
echo "$caps"
[[ $caps == "/usr/libexec/bvx-ipscanner/bvx-arp-sweep cap_net_raw=p" ]] ||
  fail "getcap shows \"$caps\" for the ARP helper"
status=0
in_root --isolated /usr/libexec/bvx-ipscanner/bvx-arp-sweep >/dev/null 2>&1 || status=$?
((status == 2)) || fail "the ARP helper without arguments ended with status $status, not 2"

# --- The installed programs, with no network ---------------------------------------------
say "bvx-scan --version"
version=$(in_root --isolated /usr/bin/bvx-scan --version)
[[ $version == "$project_version" ]] || fail "bvx-scan --version printed \"$version\""

say "bvx-scan --list in an empty network namespace"
# Only a loopback that is down: the list has its header and nothing else.
list=$(in_root --isolated /usr/bin/bvx-scan --list)
echo "$list"
[[ $(wc -l <<<"$list") -le 1 ]] || fail "an empty network namespace listed interfaces"

say "the window under Xvfb, in an empty network namespace"
# Xvfb picks a free display itself and writes its number to fd 3. Its socket file goes in
# a folder of this test's own: an X server starting in another network namespace (a test
# LAN's) does not see this one's abstract socket, takes the same display and replaces the
# socket file in the shared /tmp/.X11-unix, and the window, in a network namespace of its
# own, can only reach the display through that file.
rm -f "$work/display"
x11_sockets=$work/x11-unix
mkdir -p "$x11_sockets"
chmod 1777 "$x11_sockets"
unshare --mount --propagation private -- /bin/sh -c \
  '{ [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix; } && mount --bind "$1" /tmp/.X11-unix &&
   exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24' \
  xvfb "$x11_sockets" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  display=$(cat "$work/display")
  [[ -n $display ]] && break
  sleep 0.1
done
[[ -n $display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
echo "display :$display"
# The root's /tmp/.X11-unix is that folder, so the window reaches the display through its
# socket file, which needs no network.
# Job control gives the run a process group of its own, so that it can be ended whole.
set -m
X11_SOCKETS=$x11_sockets in_root --isolated env DISPLAY=":$display" XDG_RUNTIME_DIR=/tmp \
  /usr/bin/bvx-ipscanner >"$work/window.log" 2>&1 &
window_pid=$!
set +m
window=
for _ in $(seq 60); do
  window=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^BVX IP Scanner$' 2>/dev/null | head -1) || true
  [[ -n $window ]] && break
  kill -0 "$window_pid" 2>/dev/null || fail "the window exited: $(cat "$work/window.log")"
  sleep 0.5
done
[[ -n $window ]] || fail "no window appeared: $(cat "$work/window.log")"
# The page fills the window once it is loaded; give it a moment to draw.
sleep 5
kill -0 "$window_pid" 2>/dev/null || fail "the window exited: $(cat "$work/window.log")"
DISPLAY=":$display" import -window "$window" "$work/window.png"
colours=$(identify -format '%k' "$work/window.png")
echo "screenshot: $work/window.png ($(identify -format '%wx%h' "$work/window.png"), $colours colours)"
# A page that drew is far from one flat colour.
[[ $colours -ge 16 ]] || fail "the window shows nothing ($colours colours)"

say "the window's web process runs in bubblewrap's sandbox"
# Among the processes under this run (and only those: other windows may run on this
# machine), the window and each web process it started; a sandboxed web process is a
# child of bwrap, in PID, mount and network namespaces of its own.
descendants() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END {
      for (pid in parent) {
        for (p = pid; p in parent && p != top && p > 1; p = parent[p]) {}
        if (p == top) print pid
      }
    }'
}
process_name() { cat "/proc/$1/comm" 2>/dev/null; }
nspid_depth() { awk '/^NSpid:/ { print NF - 1 }' "/proc/$1/status"; }
app_pid=
web_pids=()
for pid in $(descendants "$window_pid"); do
  case $(process_name "$pid") in
    bvx-ipscanner) app_pid=$pid ;;
    WebKitWebProces) web_pids+=("$pid") ;;
  esac
done
[[ -n $app_pid ]] || fail "no bvx-ipscanner process under the run"
[[ ${#web_pids[@]} -gt 0 ]] || fail "the window has no web process: $(cat "$work/window.log")"
for pid in "${web_pids[@]}"; do
  parent=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status")
  [[ $(process_name "$parent") == bwrap ]] ||
    fail "web process $pid is a child of $(process_name "$parent"), not of bwrap"
  [[ $(nspid_depth "$pid") -gt $(nspid_depth "$app_pid") ]] ||
    fail "web process $pid shares the window's PID namespace"
  for ns in mnt net; do
    [[ $(readlink "/proc/$pid/ns/$ns") != $(readlink "/proc/$app_pid/ns/$ns") ]] ||
      fail "web process $pid shares the window's $ns namespace"
  done
  echo "web process $pid: child of bwrap, in PID, mount and network namespaces of its own"
done
# The window runs until closed: end its process group, and with it the whole namespace.
disown "$window_pid"
kill -KILL -- -"$window_pid"
for _ in $(seq 50); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
window_pid=
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

# --- Purge ---------------------------------------------------------------------------------
say "purging the package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q bvx-ipscanner \
  >"$work/apt-purge.log" 2>&1 || {
  tail -40 "$work/apt-purge.log" >&2
  fail "apt could not purge the package"
}
file_list >"$work/files-purged.txt"
# The purge takes away exactly the package's own paths and adds nothing; the runs above
# left nothing outside the home folder either.
added=$(comm -13 "$work/files-installed.txt" "$work/files-purged.txt")
[[ -z $added ]] || fail "the purge or the runs left new paths behind:"$'\n'"$added"
removed_not_ours=$(comm -23 "$work/files-installed.txt" "$work/files-purged.txt" | sed 's|^\.||' |
  grep -vxF -f "$work/package-files.txt" || true)
# Caches the triggers rebuild (the icon theme's) may go with the package's files; files
# that belong to another package may not.
while read -r path; do
  [[ -z $path ]] && continue
  if grep -qxF "$path" "$root"/var/lib/dpkg/info/*.list; then
    fail "the purge took away $path, which belongs to another package"
  fi
  echo "removed with the package, owned by none: $path"
done <<<"$removed_not_ours"
while read -r path; do
  if [[ -e $root$path && ! -d $root$path ]]; then fail "$path is still there after the purge"; fi
done <"$work/package-files.txt"
leftovers=$(grep -Ei 'bvx|brenvale' "$work/files-purged.txt" || true)
[[ -z $leftovers ]] || fail "left after the purge:"$'\n'"$leftovers"

say "purging what it brought in"
in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -q \
  >"$work/apt-autoremove.log" 2>&1 || {
  tail -40 "$work/apt-autoremove.log" >&2
  fail "apt could not purge the dependencies"
}
file_list >"$work/files-after.txt"
# What the dependencies' own maintainer scripts leave (machine-id, shadow backups, the
# required-priority mount package apt never removes by itself) is theirs, not ours.
left=$(comm -13 "$work/files-before.txt" "$work/files-after.txt")
echo "left by the dependencies: $(grep -c . <<<"$left") paths (listed in $work/files-left.txt)"
echo "$left" >"$work/files-left.txt"
if grep -Ei 'bvx|brenvale' <<<"$left"; then fail "the package left the paths above"; fi

say "passed"
