#!/bin/sh
# The console program must not export its statically linked SQLCipher: the system's
# libsqlite3, which the web view loads into the same process, would bind to it.
# Usage: check_program_symbols.sh <program>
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
