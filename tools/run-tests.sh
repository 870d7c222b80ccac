#!/usr/bin/env bash
# The whole test suite: the native build with its unit and end-to-end tests,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the reader under libFuzzer, and the Windows build under wine.
# Stages can be named to run only those: run-tests.sh native sanitize
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(layout native sanitize fuzz windows)

# The core never reaches the system directly: only platform/ may.
stage_layout() {
    local hits
    hits=$(grep -n -E '#\s*include\s*<(windows|unistd|dirent|spawn|fcntl|termios|io|conio)\.h>|#\s*include\s*<sys/|_WIN32' \
        "$top"/driver/*.cpp "$top"/driver/*.h "$top"/exif/*.cpp "$top"/exif/*.h \
        "$top"/rotation/*.cpp "$top"/rotation/*.h "$top"/platform/platform.h || true)
    if [ -n "$hits" ]; then
        echo "System headers or _WIN32 outside platform/:" >&2
        echo "$hits" >&2
        return 1
    fi
    echo "layout: the core includes no system header"
}

# build_and_test DIR CMAKE-ARGS...: configure, build and run every test.
build_and_test() {
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage_native() {
    need_packages "${NATIVE_PACKAGES[@]}"
    build_and_test "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

stage_sanitize() {
    need_packages "${NATIVE_PACKAGES[@]}"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build_and_test "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
}

# The reader fuzzed for a bounded time, seeded with the sample pictures and
# the unit tests' byte-built headers; any finding fails the run and leaves
# its input in build-fuzz/findings.
stage_fuzz() {
    need_packages clang libclang-rt-14-dev cmake make
    local dir=$top/build-fuzz
    cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZER=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzz_orientation
    mkdir -p "$dir/corpus" "$dir/findings"
    find "$top/samples" -name '*.jpg' -exec cp {} "$dir/corpus/" \;
    cmake -S "$top" -B "$top/build-test" >/dev/null
    cmake --build "$top/build-test" --target make_fuzz_seeds -j "$jobs" >/dev/null
    "$top/build-test/tests/make_fuzz_seeds" "$dir/corpus"
    (cd "$dir/findings" && "$dir/tests/fuzz/fuzz_orientation" -max_total_time="${FUZZ_SECONDS:-60}" \
        -max_len=4096 -print_final_stats=1 "$dir/corpus")
}

# The Windows program cross-built with mingw-w64, with the jpegtran.exe the
# build makes, its unit tests and its end-to-end suite run under wine.
stage_windows() {
    need_packages cmake make g++-mingw-w64-x86-64 wine wine64 googletest libjpeg-turbo-progs \
        libimage-exiftool-perl
    build_and_test "$top/build-win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
}

for stage in "${stages[@]}"; do
    echo "=== $stage"
    "stage_$stage"
done
echo "All stages passed: ${stages[*]}"
