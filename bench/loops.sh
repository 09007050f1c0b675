#!/usr/bin/env bash
# Interpreter speed: 10000 x 1000 passes of a loop adding the inner index to a 16-bit
# accumulator, as a wexla code definition and colon definition, and in gforth and Lua.
# usage: bench/loops.sh [RUNS]    (env: WEXLA_BIN to use a built binary)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-10}

need_tools gforth:gforth gforth-fast:gforth lua5.4:lua5.4
build_all

# The def-file with the code definition's jump operands resolved: a first run finds the
# body address of loops-code (the operands have the same size whatever their value).
run_dir=$work_dir/loops
mkdir -p "$run_dir"
sed 's/@[0-9]*/0/g' "$bench_dir/loops/kernel.def" >"$run_dir/kernel.def"
body=$(cd "$run_dir" && "$WEXLA_BIN" -E entry loops-code u. bye)
body=${body// /}
sed -E "s/@([0-9]+)/\$((${body}+\1))/g" "$bench_dir/loops/kernel.def" |
    while IFS= read -r line; do eval "echo \"$line\""; done >"$run_dir/kernel.def.new"
mv "$run_dir/kernel.def.new" "$run_dir/kernel.def"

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
check wexla-colon "$WEXLA_BIN" -E loops-colon u. bye
check gforth-fast gforth-fast -e "$forth_src"
check gforth gforth -e "$forth_src"
check lua5.4 lua5.4 -e "$lua_src"

spec=$run_dir/rows.tsv
{
    row "lua5.4" lua5.4 -e "$lua_src"
    row "gforth-fast" gforth-fast -e "$forth_src"
    row "gforth" gforth -e "$forth_src"
    row "wexla code definition" "$WEXLA_BIN" -E loops-code u. bye
    row "wexla colon definition" "$WEXLA_BIN" -E loops-colon u. bye
} >"$spec"

echo "10^7 iterations, $runs runs each, interleaved; wall time of the whole process"
cd "$run_dir" && "$RUNROWS" -n "$runs" -b lua5.4 -i 1e7 -m "$run_dir/table.md" "$spec"
