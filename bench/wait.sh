#!/usr/bin/env bash
# Pattern-wait throughput over a pty: a peer writes 10 MB and 50 MB of random printable text
# holding no pattern, then "LOGIN:", then stays connected. Rows: the raw pty read limit, wexla
# waiting through exec: with 1 and with 20 patterns (only the last can match; console on,
# output to /dev/null; once more with the capture log on), expect -ex and C-Kermit
# input/minput with 1 and 20 patterns. The same with regular expressions: wexla's case-re and
# expect -re, 1 pattern (LOG(IN|ON):) and 20 (19 of the form PAT01: ([0-9]+), then that one).
# usage: bench/wait.sh [RUNS]    (env: WEXLA_BIN to use a built binary, WEXLA_BEFORE a second
#                                 binary whose literal rows run beside, with the kernel.def
#                                 of its tree, ../kernel/kernel.def; WAIT_MB the sizes)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}

need_tools expect:expect kermit:ckermit
build_all
cc -O2 -Wall -Wextra -o "$work_dir/ptyread" "$bench_dir/wait/ptyread.c"

run_dir=$work_dir/wait
mkdir -p "$run_dir"
cp "$source_dir/kernel/kernel.def" "$bench_dir/wait/wexla.def" "$bench_dir/wait/peer.sh" \
    "$run_dir/"
cd "$run_dir"
if [ -n "${WEXLA_BEFORE:-}" ]; then
    mkdir -p before
    cp "$(dirname "$WEXLA_BEFORE")/../kernel/kernel.def" "$bench_dir/wait/peer.sh" before/
    # Its wexla.def without the regex words, which it does not know.
    awk '/^: wait(1|20)re/ { skip = 1 } !skip { print } skip && / wait ;$/ { skip = 0 }' \
        "$bench_dir/wait/wexla.def" >before/wexla.def
fi
# Lower-case letters, digits, spaces and line ends: no upper case, so no pattern.
for mb in 10 50; do
    [ -s "text$mb" ] || head -c $((mb * 750000)) /dev/urandom | base64 -w 76 |
        tr 'A-Z+/' 'a-z  ' >"text$mb"
done

pats=""
minput=""
repats=""
for i in $(seq -w 1 19); do
    pats="$pats -ex PAT$i: {exit 1}"
    minput="$minput PAT$i:"
    repats="$repats -re {PAT$i: ([0-9]+)} {exit 1}"
done

spec=$run_dir/rows.tsv
: >"$spec"
for mb in ${WAIT_MB:-10 50}; do
    bytes=$(stat -c %s "text$mb")
    peer="sh peer.sh text$mb"
    {
        row "pty read limit, $mb MB" "@bytes=$bytes" "$work_dir/ptyread" "$peer"
        row "wexla, 1 pattern, $mb MB" "@bytes=$bytes" env "WEXLA_PORT=exec:$peer" \
            "$WEXLA_BIN" wait1 bye
        row "wexla, 20 patterns, $mb MB" "@bytes=$bytes" env "WEXLA_PORT=exec:$peer" \
            "$WEXLA_BIN" wait20 bye
        row "wexla, 1 pattern, log, $mb MB" "@bytes=$bytes" env "WEXLA_PORT=exec:$peer" \
            "$WEXLA_BIN" logon wait1 bye
        if [ -n "${WEXLA_BEFORE:-}" ]; then
            ln -sf "../text$mb" before/
            row "wexla before, 1 pattern, $mb MB" "@bytes=$bytes" env -C before \
                "WEXLA_PORT=exec:$peer" "$WEXLA_BEFORE" wait1 bye
            row "wexla before, 20 patterns, $mb MB" "@bytes=$bytes" env -C before \
                "WEXLA_PORT=exec:$peer" "$WEXLA_BEFORE" wait20 bye
        fi
        row "wexla, 1 regex case, $mb MB" "@bytes=$bytes" env "WEXLA_PORT=exec:$peer" \
            "$WEXLA_BIN" wait1re bye
        row "wexla, 20 regex cases, $mb MB" "@bytes=$bytes" env "WEXLA_PORT=exec:$peer" \
            "$WEXLA_BIN" wait20re bye
        row "expect -re, 1 pattern, $mb MB" "@bytes=$bytes" expect -c \
            "set timeout 600; spawn -noecho $peer; expect -re {LOG(IN|ON):} {exit 0}; exit 1"
        row "expect -re, 20 patterns, $mb MB" "@bytes=$bytes" expect -c \
            "set timeout 600; spawn -noecho $peer; expect -brace {$repats -re {LOG(IN|ON):} {exit 0}}; exit 1"
        row "expect -ex, 1 pattern, $mb MB" "@bytes=$bytes" expect -c \
            "set timeout 600; spawn -noecho $peer; expect -ex LOGIN: {exit 0}; exit 1"
        row "expect -ex, 20 patterns, $mb MB" "@bytes=$bytes" expect -c \
            "set timeout 600; spawn -noecho $peer; expect -brace {$pats -ex LOGIN: {exit 0}}; exit 1"
        row "C-Kermit input, $mb MB" "@bytes=$bytes" kermit -B -q -C \
            "set host /pty $peer, input 600 LOGIN:, if fail exit 1, exit 0"
        row "C-Kermit minput 20, $mb MB" "@bytes=$bytes" kermit -B -q -C \
            "set host /pty $peer, minput 600$minput LOGIN:, if fail exit 1, exit 0"
    } >>"$spec"
done

echo "$runs runs each, interleaved; wall time of the whole process, bytes received per second"
last_mb=${WAIT_MB:-10 50}
last_mb=${last_mb##* }
"$RUNROWS" -n "$runs" -w 1 -b "pty read limit, $last_mb MB" -m "$run_dir/table.md" "$spec"
