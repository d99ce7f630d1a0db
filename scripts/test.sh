#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build (what a packager
# builds) with all tests, ASan + UBSan with all unit tests, TSan with the threaded tests, and each
# fuzz target for a fixed number of inputs. Fails on any report. Tests that start WebKit share the slots of tests/resources.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cd "$root"

"$root/scripts/check-source.sh"

resources=(--resource-spec-file "$root/tests/resources.json")

# The end-to-end tests serve the billing server's fixed HTTP port 58760 on loopback, inside the
# kernel's range for outgoing connections: one of the suite's many connections could otherwise
# be given that port and hold it while a test needs to listen there.
reserved=$(sysctl -n net.ipv4.ip_local_reserved_ports 2>/dev/null || true)
sysctl -qw net.ipv4.ip_local_reserved_ports="${reserved:+$reserved,}58760" 2>/dev/null ||
    echo "test.sh: cannot reserve port 58760; an end-to-end test may find it taken" >&2

"$root/scripts/build.sh" release
ctest --test-dir build/release --output-on-failure --parallel "$jobs" "${resources[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" address
ctest --test-dir build/address --output-on-failure --parallel "$jobs" -LE e2e "${resources[@]}"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$root/scripts/build.sh" thread
# TSan needs a fixed address layout on kernels with high mmap randomisation.
setarch "$(uname -m)" -R ctest --test-dir build/thread --output-on-failure --parallel "$jobs" -L threaded
# Every reader of outside input under libFuzzer (clang, ASan + UBSan), a fixed number of inputs
# each, all targets side by side (scripts/fuzz.sh time SECONDS for a longer run).
"$root/scripts/build.sh" fuzz
"$root/scripts/fuzz.sh" runs
echo "All tests passed."
