#!/usr/bin/env bash
# Terminal-loop throughput: a pty stands for the serial device; 20 MB of random printable text
# written to it go through the terminal program to its standard output, a pipe, and are
# counted there (bench/terminal/ptyterm.c). The keyboard is a silent pty. Rows: cat on the
# device (the read limit), picocom, wexla's terminal loop, and the loop with the capture log
# on. Each run is timed by ptyterm from the first byte written to the last byte read.
# usage: bench/terminal.sh [RUNS]    (env: WEXLA_BIN to use a built binary)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}

need_tools picocom:picocom
build_all
cc -O2 -Wall -Wextra -o "$work_dir/ptyterm" "$bench_dir/terminal/ptyterm.c"

run_dir=$work_dir/terminal
mkdir -p "$run_dir"
cp "$source_dir/kernel/kernel.def" "$bench_dir/terminal/wexla.def" "$run_dir/"
cd "$run_dir"
[ -s text20 ] || head -c 15000000 /dev/urandom | base64 -w 76 | tr 'A-Z+/' 'a-z  ' >text20
bytes=$(stat -c %s text20)

names=("cat on the device" "picocom" "wexla, terminal loop" "wexla, terminal loop, log")
cmds=("exec cat @DEV@"
      "exec picocom -q -b 115200 -f n @DEV@"
      "WEXLA_PORT=@DEV@ exec $WEXLA_BIN"
      "rm -f capture.log; WEXLA_PORT=@DEV@ exec $WEXLA_BIN logon")
baseline=1  # picocom

for i in "${!names[@]}"; do : >"row$i.ms"; done
echo "$runs runs each, interleaved; 20 MB from the device to a pipe"
for ((r = 0; r < runs; ++r)); do
    for ((k = 0; k < ${#names[@]}; ++k)); do
        i=$(((k + r) % ${#names[@]}))  # rotate the order from one round to the next
        "$work_dir/ptyterm" text20 "${cmds[$i]}" 2>>"row$i.ms" >/dev/null
    done
done

median() { sort -n "$1" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
base=$(awk '{print $1}' "row$baseline.ms" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
{
    echo "| row | min ms | median ms | max ms | MB/s (median) | speed against picocom |"
    echo "|---|---:|---:|---:|---:|---:|"
    for i in "${!names[@]}"; do
        awk '{print $1}' "row$i.ms" >"row$i.v"
        min=$(sort -n "row$i.v" | head -1)
        max=$(sort -n "row$i.v" | tail -1)
        med=$(median "row$i.v")
        awk -v n="${names[$i]}" -v a="$min" -v m="$med" -v b="$max" -v by="$bytes" -v base="$base" \
            'BEGIN {printf "| %s | %.2f | %.2f | %.2f | %.1f | %.2f |\n", n, a, m, b, by / m / 1000, base / m}'
    done
} | tee table.md
