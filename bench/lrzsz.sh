#!/usr/bin/env bash
# Transfer: a file of MB megabytes (default 10) of random bytes sent with ZMODEM over a pty
# pair to rz on the master. Rows: sz run directly on the slave, and the wexla word sz with the
# slave as its serial device (the port handed to sz). ROUNDS rounds (default 3) alternate the
# rows; each row's best time counts; every received file is compared with the sent one.
# usage: bench/lrzsz.sh [MB] [ROUNDS]    (env: WEXLA_BIN to use a built binary)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mb=${1:-10}
rounds=${2:-3}

need_tools sz:lrzsz
build_all
cc -O2 -Wall -Wextra -o "$work_dir/ptyxfer" "$bench_dir/lrzsz/ptyxfer.c" -lutil
run_dir=$work_dir/lrzsz
rm -rf "$run_dir"
mkdir -p "$run_dir/near" "$run_dir/far"
cp "$source_dir/kernel/kernel.def" "$source_dir/kernel/wexla.def" "$run_dir/near/"
cd "$run_dir/near"
head -c $((mb * 1024 * 1024)) /dev/urandom >big.bin

names=("sz directly on the pty" "wexla sz on the pty device")
cmds=("exec sz big.bin <@DEV@ >@DEV@ 2>/dev/null"
      "WEXLA=. WEXLA_PORT=@DEV@ exec $WEXLA_BIN '\" big.bin\" sz drop bye' </dev/null >/dev/null 2>&1")
declare -a best
for ((r = 0; r < rounds; r++)); do
    for i in "${!names[@]}"; do
        rm -f "$run_dir/far/big.bin"
        t=$("$work_dir/ptyxfer" "$run_dir/far" "exec rz -q 2>/dev/null" "${cmds[$i]}")
        cmp -s big.bin "$run_dir/far/big.bin" || { echo "${names[$i]}: the file differs" >&2; exit 1; }
        if [ -z "${best[$i]:-}" ] || awk -v a="$t" -v b="${best[$i]}" 'BEGIN { exit !(a < b) }'; then
            best[$i]=$t
        fi
    done
done
echo "$mb MB, best of $rounds"
{
    echo "| row | seconds | MB/s | of sz directly |"
    echo "|---|---:|---:|---:|"
    for i in "${!names[@]}"; do
        awk -v n="${names[$i]}" -v t="${best[$i]}" -v b="${best[0]}" -v mb="$mb" \
            'BEGIN { printf "| %s | %.2f | %.1f | %.0f %% |\n", n, t, mb / t, 100 * b / t }'
    done
} | tee "$run_dir/table.md"
