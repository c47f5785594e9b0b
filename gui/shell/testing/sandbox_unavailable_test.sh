#!/usr/bin/env bash
# sandbox_unavailable_test.sh BINARY: where bubblewrap cannot sandbox the page, the window
# program says why in one "Error: " line and exits 1 instead of aborting. The place is a
# chroot whose root is a plain folder, where bubblewrap cannot set up its mount namespace.
# Needs root (a mount namespace and chroot); skips (77) without it, except under CI=true.
set -euo pipefail
binary=$(realpath "$1")
skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL: $* (under CI=true this must run)" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root (a mount namespace and chroot)"
[[ -x /usr/bin/bwrap ]] || skip "bubblewrap is not installed (tools/setup-debian.sh installs it)"

root=$(mktemp -d)
out=$(mktemp)
err=$(mktemp)
# The binds below live in the run's own mount namespace and are gone with it, so the root
# is plain folders again by then; --one-file-system guards against anything left mounted.
trap 'rm -rf --one-file-system "$root"; rm -f "$out" "$err"' EXIT
status=0
# The system's folders and the program's own, bound into the plain folder. No display is
# given: should the sandbox start after all, the run fails on the display instead.
unshare --mount --propagation private -- /bin/bash -euc '
  root=$1 binary=$2
  for dir in /usr /etc /dev /proc /sys /tmp "$(dirname "$binary")"; do
    mkdir -p "$root$dir"
    mount --rbind "$dir" "$root$dir"
  done
  for link in bin lib lib64 sbin; do
    [[ -e $root/$link ]] || ln -s "usr/$link" "$root/$link"
  done
  exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 "$binary"
' sandbox-test "$root" "$binary" >"$out" 2>"$err" || status=$?

fail() {
  echo "FAIL: $*" >&2
  echo "standard output: [$(cat "$out")]" >&2
  echo "standard error: [$(cat "$err")]" >&2
  exit 1
}
[[ $status -eq 1 ]] || fail "exit status $status, expected 1"
[[ ! -s $out ]] || fail "unexpected standard output"
[[ $(wc -l <"$err") -eq 1 ]] || fail "standard error is not one line"
grep -Eq "^Error: opening the window: the page's sandbox cannot start: bwrap: .+ \(it needs user namespaces" "$err" ||
  fail "standard error does not say why the sandbox cannot start"
echo "ok: $(cat "$err")"
