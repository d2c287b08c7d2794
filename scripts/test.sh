#!/usr/bin/env bash
# Builds every target and runs the whole test suite: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# shellcheck source=scripts/deps.sh
source "$top/scripts/deps.sh"
ensure_packages cmake make g++ clang pkg-config libjsoncpp-dev libgtest-dev libgmock-dev \
    libbenchmark-dev libclang-rt-dev python3 pciutils dmidecode sg3-utils hdparm ethtool \
    iproute2 mdadm

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs

run_build() { # dir, cmake options..., -- ctest options...
    local dir=$1; shift
    local cmake_opts=() ctest_opts=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_opts+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    ctest_opts=("$@")
    echo "=== $dir"
    cmake -S . -B "$dir" -DZUV_WERROR=ON "${cmake_opts[@]}"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && TMPDIR="$test_tmp" ctest --output-on-failure -j "$jobs" "${ctest_opts[@]}")
}

# Every test removes what it makes: the tests keep their temporary files (host roots
# among them) in a folder of this run, which must be empty at the end.
test_tmp="$(mktemp -d "${TMPDIR:-/tmp}/zuvtests.XXXXXX")"
check_test_tmp() {
    local left
    left="$(find "$test_tmp" -mindepth 1 -maxdepth 1 | head -20)"
    if [ -n "$left" ]; then
        echo "tests left files in $test_tmp:" >&2
        echo "$left" >&2
        exit 1
    fi
    rmdir "$test_tmp"
}

# Sanitized builds are unoptimised debug builds: at -O2 GCC's flow analysis under the
# sanitizers reports uninitialised values inside the standard library that are not.
# Tests labelled "slow" wait for real periods and mostly sleep: they run in the plain
# build only.
run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=address,undefined -- -LE slow
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=thread -- -L threads -LE slow
if [ -d tests/fuzz ]; then
    run_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DZUV_FUZZ=ON -- -L fuzz
fi
check_test_tmp
echo "=== all tests passed"
