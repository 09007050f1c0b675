#!/usr/bin/env bash
# Start-up: wexla -E bye from the shipped def-files and from a dumped dictionary image,
# against /bin/true (the floor), lua5.4, gforth and expect doing nothing.
# usage: bench/startup.sh [RUNS]    (env: WEXLA_BIN to use a built binary)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-200}

need_tools lua5.4:lua5.4 gforth:gforth expect:expect
build_all

# The start-up files are found in the current directory first: one directory holds the
# def-files, another only the image that a run from the def-files dumped.
defs=$work_dir/startup/defs
image=$work_dir/startup/image
rm -rf "$defs" "$image"
mkdir -p "$defs" "$image"
cp "$source_dir/kernel/kernel.def" "$source_dir/kernel/wexla.def" "$defs/"
(cd "$defs" && "$WEXLA_BIN" -E dump bye)
mv "$defs/wexla.dic" "$image/"

spec=$work_dir/startup/rows.tsv
{
    row "/bin/true" /bin/true
    row "lua5.4 -e ''" lua5.4 -e ""
    row "gforth -e bye" gforth -e bye
    row "expect -c exit" expect -c exit
    row "wexla -E bye (def-files)" "@cwd=$defs" "$WEXLA_BIN" -E bye
    row "wexla -E bye (image)" "@cwd=$image" "$WEXLA_BIN" -E bye
} >"$spec"

echo "$runs runs each, interleaved; wall time of the whole process"
"$RUNROWS" -n "$runs" -w 5 -b /bin/true -m "$work_dir/startup/table.md" "$spec"
