#!/usr/bin/env bash
# Source rules that a compiler does not check: formatting, and no GUI headers in the core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if [[ ${#sources[@]} -gt 0 ]]; then
  clang-format --dry-run -Werror "${sources[@]}"
fi
# The core and every folder's GUI-free core stay free of GTK, GLib and WebKit.
if git grep -n -E '#include\s*[<"](gtk|gdk|glib|gio|webkit|jsc|X11)/' -- common '*/core/*' 2>/dev/null; then
  echo "GUI headers above must not be included in the core" >&2
  exit 1
fi
# The report engine draws without a desktop (its PDFs are made for printing): no GTK or WebKit
# in it, bar the designer's window code.
if git grep -n -E '#include\s*[<"](gtk|gdk|webkit|jsc|X11)/' -- report ':!report/ui' 2>/dev/null; then
  echo "Desktop headers above must not be included in the report engine" >&2
  exit 1
fi
# The report engine's data model and template format draw nothing: no Cairo, Pango or libjpeg.
if git grep -n -E '#include\s*[<"](cairo|pango|jpeglib)' -- report/core 2>/dev/null; then
  echo "Drawing headers above must not be included in report/core" >&2
  exit 1
fi
