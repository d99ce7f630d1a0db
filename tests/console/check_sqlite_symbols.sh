#!/bin/sh
# A program must not export its statically linked SQLCipher: the system's libsqlite3, which the
# web view loads into the same process, would bind to it.
# Usage: check_sqlite_symbols.sh <executable> [--run]
#   --run: the executable is the store probe; it then runs on a fresh folder and must succeed.
set -eu
program=$1
exported=$(nm -D --defined-only "$program" | grep ' sqlite3_' || true)
if [ -n "$exported" ]; then
    echo "exported SQLite symbols:"
    echo "$exported"
    exit 1
fi
# The cipher is inside, as local symbols (otherwise the check above proves nothing).
nm "$program" | grep -q ' t sqlite3_key$' || { echo "SQLCipher not linked in"; exit 1; }
if [ "${2:-}" = "--run" ]; then
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    "$program" "$folder"
fi
