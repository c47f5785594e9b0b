#!/usr/bin/env bash
# Style checks over every tracked C++ file: clang-format (the root .clang-format) and
# clang-tidy 22 (the root .clang-tidy: the naming scheme and a set of bug-finding checks),
# over groups of units that share their flags (tools/tidy-units.mjs). Version 22 matches
# nothing inside system headers (the standard library, GoogleTest): it takes about 40% less
# processor time here than 19 did.
# usage: tools/check-style.sh BUILD_DIR   (a configured and built tree, for compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:?usage: tools/check-style.sh BUILD_DIR}
tidy=$(command -v clang-tidy-22 || true)
[[ -n $tidy ]] || {
  echo "clang-tidy-22 is missing: run tools/setup-debian.sh" >&2
  exit 1
}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

# Only the units this tree compiles have compile commands; headers are checked through them.
mapfile -t units < <(git ls-files '*.cpp')
CLANG_TIDY=$tidy node tools/tidy-units.mjs "$tree" "${units[@]}"
