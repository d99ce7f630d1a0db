#!/usr/bin/env bash
# Installs what is missing, then configures and builds one flavour of the project.
# Usage: scripts/build.sh [normal|address|thread]   (build folder: build/<flavour>)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
sanitize=""
[[ "$flavour" == normal ]] || sanitize=$flavour
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/$flavour" -G Ninja -DSANITIZE="$sanitize" >/dev/null
cmake --build "$root/build/$flavour" --parallel "$(nproc)"
