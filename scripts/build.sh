#!/usr/bin/env bash
# Installs what is missing, then configures and builds one flavour of the project, warnings as
# errors. Usage: scripts/build.sh [normal|release|address|thread|fuzz]   (build folder:
# build/<flavour>) normal: RelWithDebInfo; release: Release (what a packager builds); address:
# ASan + UBSan; thread: TSan; fuzz: the libFuzzer targets of fuzz/ only (clang, ASan + UBSan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
sanitize=""
build_type=RelWithDebInfo
options=()
targets=()
case "$flavour" in
  normal) ;;
  release) build_type=Release ;;
  address | thread) sanitize=$flavour ;;
  fuzz)
    sanitize=address
    options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON)
    targets=(--target fuzzers)
    ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/$flavour" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DSANITIZE="$sanitize" -DWARNINGS_AS_ERRORS=ON "${options[@]}" >/dev/null
cmake --build "$root/build/$flavour" --parallel "$(nproc)" "${targets[@]}"
