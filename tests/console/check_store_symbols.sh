#!/bin/sh
# The program must not export the statically linked SQLCipher: the system's libsqlite3, loaded
# by the web view, would bind to it. Usage: check_store_symbols.sh <probe executable>
set -eu
probe=$1
exported=$(nm -D --defined-only "$probe" | grep ' sqlite3_' || true)
if [ -n "$exported" ]; then
    echo "exported SQLite symbols:"
    echo "$exported"
    exit 1
fi
# The cipher is inside, as local symbols (otherwise the check above proves nothing).
nm "$probe" | grep -q ' t sqlite3_key$' || { echo "SQLCipher not linked in"; exit 1; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$probe" "$folder"
