#!/usr/bin/env bash
# Builds and runs every test: the normal build (with the window's automation variant),
# then the unit and test-LAN suites under AddressSanitizer+UndefinedBehaviorSanitizer
# and under ThreadSanitizer. Tests labelled lan need root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBVX_AUTOMATION=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --timeout 600

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBVX_BUILD_GUI=OFF \
  -DBVX_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure --timeout 600 -L 'unit|lan'

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DBVX_BUILD_GUI=OFF \
  -DBVX_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --timeout 600 -L 'unit|lan'
