#!/usr/bin/env bash
# Receiving lines and sending a file over a pty, through exec: with the console on and
# standard output on /dev/null. Receive rows: a peer writes 50 MB of random printable text in
# lines of 76, then the line LOGIN:; wexla takes line after line with `0 receive` until that
# line (also with the capture log on); the limit is a C reader doing 64 KB reads. Send rows:
# after the peer's READY, wexla sends a 20 MB file with fgetc and csend, byte by byte, until
# the peer has taken it all and says DONE; the limit is a C writer doing 64 KB writes.
# usage: bench/transfer.sh [RUNS]    (env: WEXLA_BIN to use a built binary)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
runs=${1:-5}

build_all
cc -O2 -Wall -Wextra -o "$work_dir/ptyread" "$bench_dir/wait/ptyread.c"
cc -O2 -Wall -Wextra -o "$work_dir/ptywrite" "$bench_dir/transfer/ptywrite.c"

run_dir=$work_dir/transfer
mkdir -p "$run_dir"
cp "$source_dir/kernel/kernel.def" "$bench_dir/transfer/wexla.def" \
    "$bench_dir/transfer/recvpeer.sh" "$bench_dir/transfer/sendpeer.sh" "$run_dir/"
cd "$run_dir"
[ -s text50 ] || head -c 37500000 /dev/urandom | base64 -w 76 | tr 'A-Z+/' 'a-z  ' >text50
[ -s send.dat ] || head -c 15000000 /dev/urandom | base64 -w 76 | tr 'A-Z+/' 'a-z  ' >send.dat
rbytes=$(stat -c %s text50)
sbytes=$(stat -c %s send.dat)

recv=$run_dir/receive.tsv
{
    row "pty read limit, 50 MB" "@bytes=$rbytes" "$work_dir/ptyread" "sh recvpeer.sh text50"
    row "wexla, receive loop, 50 MB" "@bytes=$rbytes" env "WEXLA_PORT=exec:sh recvpeer.sh text50" \
        "$WEXLA_BIN" rlines bye
    row "wexla, receive loop, log, 50 MB" "@bytes=$rbytes" \
        env "WEXLA_PORT=exec:sh recvpeer.sh text50" "$WEXLA_BIN" logon rlines bye
} >"$recv"
send=$run_dir/send.tsv
{
    row "pty write limit, 20 MB" "@bytes=$sbytes" "$work_dir/ptywrite" send.dat \
        "sh sendpeer.sh $sbytes"
    row "wexla, fgetc and csend, 20 MB" "@bytes=$sbytes" \
        env "WEXLA_PORT=exec:sh sendpeer.sh $sbytes" "$WEXLA_BIN" sendfile bye
} >"$send"

echo "$runs runs each, interleaved; wall time of the whole process, bytes moved per second"
"$RUNROWS" -n "$runs" -w 1 -b "pty read limit, 50 MB" -m "$run_dir/receive.md" "$recv"
"$RUNROWS" -n "$runs" -w 1 -b "pty write limit, 20 MB" -m "$run_dir/send.md" "$send"
