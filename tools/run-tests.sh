#!/usr/bin/env bash
# Builds and runs every test:
#   1. a Release build (GCC, the compiler the programs ship with) with the window and its
#      automation variant: unit, test-LAN, window and page tests, the Debian package in a
#      clean Debian root, and the style checks (clang-format, clang-tidy), all while the
#      next trees build;
#   2. clang-22 with ThreadSanitizer: the unit and test-LAN suites;
#   3. clang-22 with AddressSanitizer+UBSan: the unit and test-LAN suites, and the fuzz
#      targets (libFuzzer), each for BVX_FUZZ_SECONDS on its seeds.
# The sanitizer trees use clang, which compiles instrumented code about twice as fast as
# GCC, and its linker lld, and keep only line tables for their reports' stack traces. Every
# tree compiles each target as one unit (CMake's unity build: the headers its files share are
# parsed once, about 40% less processor time in the sanitizer trees), and tests compile
# against one precompiled GoogleTest. Each tree's tests run while the next tree compiles
# (they mostly wait on the network; a sanitizer tree's LAN tests start as soon as they are
# built, while the rest of that tree compiles), and each tree's LAN tests use LAN ids of
# their own so that they can overlap; the style checks and the fuzzers, which only need the
# processor, run at a lower priority and take what the builds leave. Tests labelled lan need
# root (network namespaces).
# Warnings are errors here (BVX_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d)
started=$SECONDS
pids=()
names=()

phase() { printf '\n== %s (%ds)\n' "$*" $((SECONDS - started)); }

# The neighbour table's limits (gc_thresh2 and 3) are the machine's, shared by every network
# namespace. The three trees' LAN suites run at once and together hold well over a thousand
# neighbour entries (each /22 test LAN alone holds 200 hosts), so on Debian's defaults
# (gc_thresh2 512) every scan would wait for room in the table and the suites would run into
# their timeouts. While the tests run the limits are raised where they are lower, and put
# back on exit. Only the table's size changes, not how the machine's own interfaces behave.
neighbour_limits=(net.ipv4.neigh.default.gc_thresh2 net.ipv4.neigh.default.gc_thresh3)
neighbour_wanted=(131072 262144)
neighbour_saved=()
restore_neighbour_limits() {
  local i
  for i in "${!neighbour_saved[@]}"; do
    sysctl -qw "${neighbour_limits[$i]}=${neighbour_saved[$i]}" || true
  done
}
raise_neighbour_limits() {
  local i current raised=()
  for i in "${!neighbour_limits[@]}"; do
    current=$(sysctl -n "${neighbour_limits[$i]}")
    neighbour_saved+=("$current")
    ((current >= neighbour_wanted[i])) || raised+=("${neighbour_limits[$i]}=${neighbour_wanted[$i]}")
  done
  ((${#raised[@]} > 0)) || return 0
  trap restore_neighbour_limits EXIT
  if sysctl -qw "${raised[@]}"; then
    echo "neighbour-table limits raised for the test run: ${raised[*]}"
  else
    echo "could not raise the neighbour-table limits (${raised[*]}): the LAN suites may be slow" >&2
  fi
}

configure() {
  local tree=$1
  shift
  local generator=()
  # Ninja for new trees; a tree made by an earlier run keeps its generator.
  [[ -e $tree/CMakeCache.txt ]] || generator=(-G Ninja)
  cmake -S . -B "$tree" "${generator[@]}" -DBVX_WERROR=ON -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
}

# Runs a step in the background, its output kept in a log printed when it is collected.
background() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
}

# From a ctest log: each test that did not pass, with the last 40 lines of its output.
failed_test_output() {
  awk '
    function flush(k) {
      if (name != "") {
        print "\n" name
        for (k = (count > 40 ? count - 40 : 0); k < count; k++) print kept[k % 40]
      }
      name = ""
      count = 0
    }
    / Test +#[0-9]+: / || /^ +Start +[0-9]+:/ || /^The following tests FAILED:/ || /% tests passed/ { flush() }
    / Test +#[0-9]+: / && !/ Passed +[0-9.]+ sec/ { name = $0; next }
    name != "" { kept[count++ % 40] = $0 }
    END { flush() }'
}

# Waits for every background step, prints their logs in order, fails if any failed. The
# failures are repeated at the very end, where a reader of a long log looks first.
collect() {
  local failed=() i
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      phase "${names[$i]}: passed"
    else
      phase "${names[$i]}: FAILED"
      failed+=("$i")
    fi
    cat "$logs/${names[$i]}.log"
  done
  for i in "${failed[@]}"; do
    phase "FAILED: ${names[$i]}"
    # ctest's own list of failed tests and the end of each one's output when there is one,
    # else the step's last lines.
    if grep -q '^The following tests FAILED:' "$logs/${names[$i]}.log"; then
      sed -n '/^The following tests FAILED:/,$p' "$logs/${names[$i]}.log"
      failed_test_output <"$logs/${names[$i]}.log"
    else
      tail -n 40 "$logs/${names[$i]}.log"
    fi
  done
  pids=()
  names=()
  [[ ${#failed[@]} -eq 0 ]]
}

run_ctest() {
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure --timeout 600 "$@"
}

raise_neighbour_limits

phase "page test packages (npm ci)"
(cd cmd/gui/frontend_tests && npm ci --no-audit --no-fund --loglevel=error)

phase "Release build (window, automation variant, every test)"
configure build -DCMAKE_BUILD_TYPE=Release -DBVX_AUTOMATION=ON -DBVX_BUILD_BENCH=ON -DBVX_LAN_ID_BASE=0
cmake --build build -j"$jobs"
background release-tests run_ctest build -j3 -LE package
# The Debian package installed into a fresh Debian 12 root, run there and purged (slow).
background package-test run_ctest build -j1 -L package
# The style checks only need the processor: they take what the builds leave.
background style nice -n 10 bash tools/check-style.sh build

# The sanitizer trees: clang, no window, line tables only, linked by lld (the
# instrumented test programs link in about a third of GNU ld's time).
sanitizer_tree() {
  CC=clang-22 CXX=clang++-22 configure "$@" -DCMAKE_BUILD_TYPE=Debug -DBVX_BUILD_GUI=OFF \
    -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
}

# Builds a sanitizer tree and runs its unit and LAN suites: the LAN tests, which mostly
# wait on the network, are built first and run while the rest of the tree compiles.
build_and_test() {
  local tree=$1 name=$2
  cmake --build "$tree" -j"$jobs" --target lan_tests
  background "$name-lan-tests" run_ctest "$tree" -j4 -L lan
  cmake --build "$tree" -j"$jobs"
  background "$name-unit-tests" run_ctest "$tree" -j4 -L unit
}

phase "ThreadSanitizer build (clang-22)"
sanitizer_tree build-tsan -DBVX_SANITIZE=thread -DBVX_LAN_ID_BASE=80
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build_and_test build-tsan tsan

phase "AddressSanitizer+UBSan build with the fuzz targets (clang-22, libFuzzer)"
sanitizer_tree build-asan -DBVX_FUZZ=ON -DBVX_FUZZ_SECONDS=20 -DBVX_LAN_ID_BASE=40
build_and_test build-asan asan
# Each target fuzzes for a fixed time, all at once: a lower priority or a shared
# processor only costs them inputs.
background fuzz-tests nice -n 10 ctest --test-dir build-asan -L fuzz -j8 --output-on-failure

phase "waiting for the test runs"
status=0
collect || status=1
rm -rf "$logs"
phase "done"
exit "$status"
