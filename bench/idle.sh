#!/usr/bin/env bash
# Idle: each program connected to a line that stays silent, for SECONDS (default 10) after a
# second to settle: CPU time used, context switches (each one a wake-up) and the resident size
# at the end, with its proportional and private parts, from /proc. Rows: wexla in its terminal loop on a silent pty (as picocom and tio
# are), in its terminal loop and in a wait with a long time-out on exec:sleep, expect waiting
# on a silent spawned program. All rows run at once: they do nothing, so they do not disturb
# each other.
# usage: bench/idle.sh [SECONDS]    (env: WEXLA_BIN to use a built binary; WEXLA_BASE_BIN adds
#        a row of that binary, an earlier build, in its terminal loop on the pty)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-10}

need_tools picocom:picocom tio:tio expect:expect
build_all
cc -O2 -Wall -Wextra -o "$work_dir/ptyidle" "$bench_dir/idle/ptyidle.c"
run_dir=$work_dir/idle
mkdir -p "$run_dir"
cp "$source_dir/kernel/kernel.def" "$bench_dir/idle/wexla.def" "$run_dir/"
cd "$run_dir"

names=("wexla, terminal loop on the pty" "wexla, terminal loop" "wexla, wait with a long time-out"
       "picocom" "tio" "expect")
cmds=("exec env WEXLA_PORT=@DEV@ $WEXLA_BIN"
      "exec env WEXLA_PORT=exec:'sleep 3600' $WEXLA_BIN"
      "exec env WEXLA_PORT=exec:'sleep 3600' $WEXLA_BIN idlewait"
      "exec picocom -q @DEV@"
      "exec tio @DEV@"
      "exec expect -c 'spawn sleep 3600; expect -timeout 3000 never'")
if [ -n "${WEXLA_BASE_BIN:-}" ]; then
    names+=("earlier build, terminal loop on the pty")
    cmds+=("exec env WEXLA_PORT=@DEV@ $WEXLA_BASE_BIN")
fi
for i in "${!names[@]}"; do
    "$work_dir/ptyidle" "$seconds" "${cmds[$i]}" >"$run_dir/row$i.out" &
done
wait
echo "$seconds s with nothing arriving"
{
    echo "| row | CPU ms | voluntary switches | involuntary switches | resident KB | proportional KB | private KB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for i in "${!names[@]}"; do
        read -r cpu vol invol rss pss private <"$run_dir/row$i.out"
        echo "| ${names[$i]} | $cpu | $vol | $invol | $rss | $pss | $private |"
    done
} | tee "$run_dir/table.md"
