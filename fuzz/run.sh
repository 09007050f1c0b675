#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for SECONDS on its corpus, which starts from the seeds in fuzz/corpus/<target>.
# Each target runs in its own work directory, which the targets that run scripts take as
# their whole file system (chroot). A crash, a leak or a hang leaves its input there and
# makes the script fail.
# usage: fuzz/run.sh [SECONDS] [TARGET...]      (env: FUZZ_BUILD, FUZZ_WORK)
set -euo pipefail
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$fuzz_dir")
build=${FUZZ_BUILD:-$source_dir/build-fuzz}
work=${FUZZ_WORK:-$build/work}
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(deffile script image decrypt system_parse line_editor telnet session engines regex)

if ! command -v clang++ >/dev/null; then
    echo "fuzz/run.sh: needs clang++ (Debian package clang)" >&2
    exit 2
fi
cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXLA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null

failed=()
for t in "${targets[@]}"; do
    dir=$work/$t
    # Found inputs go to a directory of their own: the scripts a target runs write files of
    # any name into the work directory, and one called "oom-x.txt" is no finding.
    mkdir -p "$dir/corpus" "$dir/found"
    rm -rf "$dir/seeds"
    cp -r "$fuzz_dir/corpus/$t" "$dir/seeds"
    echo "== fuzz_$t for ${seconds}s"
    rc=0
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=./found/ -print_final_stats=1 corpus seeds >fuzz.log 2>&1) || rc=$?
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)" \
        "$dir/fuzz.log" | tr '\n' ' '
    echo
    found=$(find "$dir/found" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' -o -name 'slow-unit-*' \) | head -5)
    if [ $rc -ne 0 ] || [ -n "$found" ]; then
        echo "fuzz_$t: failed (status $rc); see $dir/fuzz.log; inputs: ${found:-none}" >&2
        grep -A25 -m1 -E "ERROR|runtime error|fuzz_" "$dir/fuzz.log" >&2 || true
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz/run.sh: ${failed[*]} found problems" >&2
    exit 1
fi
echo "fuzz/run.sh: ${#targets[@]} targets ran ${seconds}s each, nothing found"
