#!/usr/bin/env bash
# check_tool.sh TOOL ARGS...: runs a checker (desktop-file-validate, appstreamcli, man) and
# fails when it fails or complains on standard error. A missing checker skips (77),
# except under CI=true, where tools/setup-debian.sh must have installed it.
set -uo pipefail
tool=$1
if ! command -v "$tool" >/dev/null; then
  echo "$tool is not installed (tools/setup-debian.sh installs it)" >&2
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# A fixed locale and width so that man formats the same way everywhere.
LC_ALL=C.UTF-8 MANWIDTH=80 "$@" 2>"$errors" >/dev/null
status=$?
if [[ $status -ne 0 || -s $errors ]]; then
  echo "$* failed ($status):" >&2
  cat "$errors" >&2
  "$@" >&2 2>/dev/null  # the checker's own report, when it writes it to standard output
  exit 1
fi
echo "$*: ok"
