#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build with all tests,
# ASan + UBSan with all unit tests, TSan with the threaded tests. Fails on any report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cd "$root"

"$root/scripts/check-source.sh"

"$root/scripts/build.sh" normal
ctest --test-dir build/normal --output-on-failure --parallel "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" address
ctest --test-dir build/address --output-on-failure --parallel "$jobs" -LE e2e

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$root/scripts/build.sh" thread
# TSan needs a fixed address layout on kernels with high mmap randomisation.
setarch "$(uname -m)" -R ctest --test-dir build/thread --output-on-failure --parallel "$jobs" -L threaded
echo "All tests passed."
