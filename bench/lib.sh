# Helpers shared by the benchmark scripts: the build of wexla and of the row runner, and the
# installation of the other tools a benchmark compares against.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")
work_dir=${BENCH_WORK:-$source_dir/build-bench}

# Installs the Debian packages given whose program is missing ("program:package" pairs).
need_tools() {
    local missing=()
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update >/dev/null
        apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# Builds wexla optimised (unless WEXLA points at a binary) and the row runner.
build_all() {
    mkdir -p "$work_dir"
    if [ -z "${WEXLA_BIN:-}" ]; then
        cmake -S "$source_dir" -B "$work_dir/wexla" -DCMAKE_BUILD_TYPE=Release \
            ${WEXLA_CMAKE_ARGS:-} >/dev/null
        cmake --build "$work_dir/wexla" -j"$(nproc)" --target wexla >/dev/null
        WEXLA_BIN=$work_dir/wexla/wexla
    fi
    cc -O2 -Wall -Wextra -o "$work_dir/runrows" "$bench_dir/tools/runrows.c"
    RUNROWS=$work_dir/runrows
}

# Prints a row of the table of commands: name, then the command's words, separated by tabs.
row() {
    local IFS=$'\t'
    printf '%s\n' "$*"
}
