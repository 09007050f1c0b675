#!/usr/bin/env bash
# wexla-fleet on a lab of PORTS ports on loopback: each port a TCP listener of socat that plays
# the demo host (examples/host.sh) on a pty for every connection, its banner DELAY seconds
# after the connection (a board waking up; 0 for none), and each run the login example with
# a command. In one interleaved run, REPS times each: the slowest of SINGLES ports run alone,
# wexla-fleet with every port at once, and GNU parallel running the same wexla commands at
# once. Also the fleet's own CPU time and peak RSS, and the peak RSS of one wexla.
# usage: bench/fleet.sh [REPS] [PORTS]
#   (env: WEXLA_BIN and WEXLA_FLEET_BIN to use built binaries; DELAY, default 1; SINGLES,
#    default 10; BASE_PORT, default 42000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
reps=${1:-3}
ports=${2:-200}
delay=${DELAY:-1}
singles=${SINGLES:-10}
base=${BASE_PORT:-42000}

need_tools socat:socat parallel:parallel
if [ -z "${WEXLA_BIN:-}" ] || [ -z "${WEXLA_FLEET_BIN:-}" ]; then
    mkdir -p "$work_dir"
    cmake -S "$source_dir" -B "$work_dir/wexla" -DCMAKE_BUILD_TYPE=Release \
        ${WEXLA_CMAKE_ARGS:-} >/dev/null
    cmake --build "$work_dir/wexla" -j"$(nproc)" --target wexla wexla-fleet >/dev/null
    WEXLA_BIN=$work_dir/wexla/wexla
    WEXLA_FLEET_BIN=$work_dir/wexla/wexla-fleet
fi
export WEXLA=$source_dir/kernel

dir=$work_dir/fleet
rm -rf "$dir"
mkdir -p "$dir"

# Every port this lab listens on must be free.
for ((i = 0; i < ports; i++)); do
    if ss -Hltn "sport = :$((base + i))" | grep -q .; then
        echo "port $((base + i)) is taken: set BASE_PORT" >&2
        exit 1
    fi
done

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

host="sleep $delay; exec sh $source_dir/examples/host.sh"
: >"$dir/ports"
for ((i = 0; i < ports; i++)); do
    port=$((base + i))
    socat "TCP-LISTEN:$port,bind=127.0.0.1,fork,reuseaddr" \
        "SYSTEM:$host,pty,setsid,ctty,stderr" 2>>"$dir/socat.log" &
    pids+=($!)
    echo "p$i tcp:127.0.0.1:$port HOST_NAME=p$i" >>"$dir/ports"
done
for ((i = 0; i < ports; i++)); do
    for ((t = 0; t < 200; t++)); do
        ss -Hltn "sport = :$((base + i))" | grep -q . && break
        sleep 0.02
    done
done

words=(include "$source_dir/examples/login.wx" login '" count 50" run' bye)

# One port alone; its wall time in ms on stdout, its peak RSS (KB) in $dir/rss.
single() {
    local name=$1 port=$2 out=$dir/single/$1
    mkdir -p "$out"
    local t0 t1
    t0=$(date +%s%N)
    (cd "$out" && HOST_NAME=$name WEXLA_PORT=$port /usr/bin/time -f %M -o "$dir/rss" \
        "$WEXLA_BIN" --strict "${words[@]}" </dev/null >output.txt 2>&1) ||
        { echo "port $name alone failed:" >&2; tail -3 "$out/output.txt" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

# The fleet's own CPU (ms) and peak RSS (KB), sampled from /proc until it ends.
watch_fleet() {
    local pid=$1 cpu=0 hwm=0 tick
    tick=$(getconf CLK_TCK)
    while [ -r "/proc/$pid/stat" ]; do
        local stat fields h
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
        fields=(${stat##*) })
        [ "${fields[0]}" = Z ] && break
        cpu=$(((fields[11] + fields[12]) * 1000 / tick))
        h=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
        [ -n "$h" ] && hwm=$h
        sleep 0.05
    done
    echo "$cpu $hwm"
}

fleet() {
    local t0 t1 pid
    rm -rf "$dir/fleet-out"
    t0=$(date +%s%N)
    "$WEXLA_FLEET_BIN" -j "$ports" --out "$dir/fleet-out" "$dir/ports" -- "${words[@]}" \
        >"$dir/fleet.txt" 2>&1 &
    pid=$!
    watch_fleet "$pid" >"$dir/fleet-usage"
    wait "$pid" || { echo "the fleet failed:" >&2; tail -5 "$dir/fleet.txt" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

# GNU parallel with the same commands: each in its directory, output to its file.
cat >"$dir/one.sh" <<EOS
#!/bin/sh
mkdir -p "\$1/\$2" && cd "\$1/\$2" || exit 1
HOST_NAME=\$2 WEXLA_PORT=\$3 exec "$WEXLA_BIN" --strict include "$source_dir/examples/login.wx" \\
    login '" count 50" run' bye </dev/null >output.txt 2>&1
EOS
with_parallel() {
    local t0 t1
    rm -rf "$dir/parallel-out"
    t0=$(date +%s%N)
    parallel -j "$ports" --colsep ' ' sh "$dir/one.sh" "$dir/parallel-out" {1} {2} \
        :::: "$dir/ports" || { echo "a parallel run failed" >&2; exit 1; }
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

expect_all_passed() {
    local n
    n=$(grep -c '^PASS ' "$dir/fleet.txt" || true)
    # Each PASS line comes twice: as the run ends and in the summary.
    [ "$n" -eq $((2 * ports)) ] || { echo "only $((n / 2)) of $ports passed" >&2; exit 1; }
}

single_ms=() fleet_ms=() parallel_ms=() fleet_cpu=() fleet_rss=() wexla_rss=()
step=$((ports / singles > 0 ? ports / singles : 1))
for ((r = 0; r < reps; r++)); do
    slowest=0
    for ((i = 0; i < ports; i += step)); do
        ms=$(single "p$i" "tcp:127.0.0.1:$((base + i))")
        [ "$ms" -gt "$slowest" ] && slowest=$ms
        wexla_rss+=($(cat "$dir/rss"))
    done
    single_ms+=("$slowest")
    fleet_ms+=($(fleet))
    expect_all_passed
    read -r cpu hwm <"$dir/fleet-usage"
    fleet_cpu+=("$cpu")
    fleet_rss+=("$hwm")
    parallel_ms+=($(with_parallel))
    echo "round $((r + 1)): slowest single ${slowest} ms, fleet ${fleet_ms[-1]} ms" \
        "(CPU ${cpu} ms, ${hwm} KB), parallel ${parallel_ms[-1]} ms" >&2
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
min() { printf '%s\n' "$@" | sort -n | head -1; }
max() { printf '%s\n' "$@" | sort -n | tail -1; }
s=$(median "${single_ms[@]}")
f=$(median "${fleet_ms[@]}")
p=$(median "${parallel_ms[@]}")
echo
echo "$ports ports, banner after $delay s, $reps rounds (min / median / max ms)"
echo
echo "| run | min ms | median ms | max ms | ratio to the slowest single port |"
echo "|---|---:|---:|---:|---:|"
printf '| slowest of %d single ports | %s | %s | %s | 1.00 |\n' "$(((ports + step - 1) / step))" \
    "$(min "${single_ms[@]}")" "$s" "$(max "${single_ms[@]}")"
printf '| wexla-fleet -j %d | %s | %s | %s | %.2f |\n' "$ports" "$(min "${fleet_ms[@]}")" "$f" \
    "$(max "${fleet_ms[@]}")" "$(echo "$f / $s" | bc -l)"
printf '| GNU parallel -j %d | %s | %s | %s | %.2f |\n' "$ports" "$(min "${parallel_ms[@]}")" \
    "$p" "$(max "${parallel_ms[@]}")" "$(echo "$p / $s" | bc -l)"
echo
echo "wexla-fleet against GNU parallel: $(echo "$f / $p" | bc -l | cut -c1-4)"
echo "wexla-fleet itself: CPU $(median "${fleet_cpu[@]}") ms, peak RSS $(max "${fleet_rss[@]}") KB (median CPU, largest RSS)"
echo "one wexla: peak RSS $(median "${wexla_rss[@]}") KB median, $(max "${wexla_rss[@]}") KB largest"
