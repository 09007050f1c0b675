#!/usr/bin/env bash
# Interpreter speed: 10000 x 1000 passes of a loop adding the inner index to a 16-bit
# accumulator, as a wexla code definition and colon definition, and in gforth and Lua.
# usage: bench/loops.sh [RUNS]    (env: WEXLA_BIN to use a built binary; WEXLA_PLAIN_BIN adds
#        rows of a binary built with -DWEXLA_ENGINE=plain)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-10}

need_tools gforth:gforth gforth-fast:gforth lua5.4:lua5.4
build_all

# The def-file with the code definitions' jump operands resolved: a first run finds the body
# address of each (the operands have the same size whatever their value).
run_dir=$work_dir/loops
mkdir -p "$run_dir"
template=$bench_dir/loops/kernel.def
sed 's/@[0-9]*/0/g' "$template" >"$run_dir/kernel.def"
words=$(awk '$1 == "code" { name = $2 } /@[0-9]/ && !seen[name]++ { print name }' "$template")
probe=()
for w in $words; do probe+=(entry "$w" u.); done
bodies=$(cd "$run_dir" && "$WEXLA_BIN" -E "${probe[@]}" bye)
awk -v words="$words" -v bodies="$bodies" '
    BEGIN { n = split(words, w, " "); split(bodies, b, " "); for (i = 1; i <= n; i++) at[w[i]] = b[i] }
    $1 == "code" { name = $2 }
    {
        while (match($0, /@[0-9]+/)) {
            v = at[name] + substr($0, RSTART + 1, RLENGTH - 1)
            $0 = substr($0, 1, RSTART - 1) v substr($0, RSTART + RLENGTH)
        }
        print
    }' "$template" >"$run_dir/kernel.def"

lua_src='local acc = 0 for i = 1, 10000 do for j = 0, 999 do acc = (acc + j) & 0xffff end end print(acc)'
forth_src=': bench 0 10000 0 do 1000 0 do i + $ffff and loop loop ; bench u. bye'

# Every row must print the same sum, so that no row skips work.
expect_sum=$(lua5.4 -e "$lua_src")
check() {
    local name=$1 got
    shift
    got=$(cd "$run_dir" && "$@")
    got=${got//[[:space:]]/}
    if [ "$got" != "$expect_sum" ]; then
        echo "loops.sh: $name printed '$got', not $expect_sum" >&2
        exit 1
    fi
}
check wexla-code "$WEXLA_BIN" -E loops-code u. bye
check wexla-code-b "$WEXLA_BIN" -E loops-code-b u. bye
check wexla-colon "$WEXLA_BIN" -E loops-colon u. bye
check wexla-colon-calls "$WEXLA_BIN" -E 10000 loops-colon-calls u. bye
check gforth-fast gforth-fast -e "$forth_src"
check gforth gforth -e "$forth_src"
check lua5.4 lua5.4 -e "$lua_src"

spec=$run_dir/rows.tsv
{
    row "lua5.4" lua5.4 -e "$lua_src"
    row "gforth-fast" gforth-fast -e "$forth_src"
    row "gforth" gforth -e "$forth_src"
    row "wexla code definition" "$WEXLA_BIN" -E loops-code u. bye
    row "wexla code definition, sum in B" "$WEXLA_BIN" -E loops-code-b u. bye
    row "wexla colon definition" "$WEXLA_BIN" -E loops-colon u. bye
    row "wexla colon definition calling code words" "$WEXLA_BIN" -E 10000 loops-colon-calls u. bye
    if [ -n "${WEXLA_PLAIN_BIN:-}" ]; then
        row "plain engine: code definition" "$WEXLA_PLAIN_BIN" -E loops-code u. bye
        row "plain engine: colon definition" "$WEXLA_PLAIN_BIN" -E loops-colon u. bye
        row "plain engine: colon definition calling code words" "$WEXLA_PLAIN_BIN" -E 10000 \
            loops-colon-calls u. bye
    fi
} >"$spec"

echo "10^7 iterations, $runs runs each, interleaved; wall time of the whole process"
cd "$run_dir" && "$RUNROWS" -n "$runs" -b lua5.4 -i 1e7 -m "$run_dir/table.md" "$spec"
