#!/usr/bin/env bash
# The whole test suite: the native build with its unit and end-to-end tests,
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# EXIF layout code under libFuzzer, and the Windows build under wine.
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

# The reader, and the walks of a copy's head and of IFD1 with the thumbnail
# writers, each fuzzed for FUZZ_SECONDS (40 by default), seeded with the
# sample pictures and the unit tests' byte-built headers; any finding fails
# the run and leaves its input in build-fuzz/findings.
stage_fuzz() {
    need_packages clang libclang-rt-14-dev cmake make
    local dir=$top/build-fuzz target
    cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZER=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzz_orientation fuzz_thumbnail
    cmake -S "$top" -B "$top/build-test" >/dev/null
    cmake --build "$top/build-test" --target make_fuzz_seeds -j "$jobs" >/dev/null
    mkdir -p "$dir/findings"
    for target in orientation thumbnail; do
        mkdir -p "$dir/corpus-$target"
        find "$top/samples" -name '*.jpg' -exec cp {} "$dir/corpus-$target/" \;
        "$top/build-test/tests/make_fuzz_seeds" "$dir/corpus-$target"
        (cd "$dir/findings" && "$dir/tests/fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-40}" \
            -max_len=4096 -print_final_stats=1 "$dir/corpus-$target")
    done
}

# The Windows program cross-built with mingw-w64, with the jpegtran.exe the
# build makes, and its release zip; its unit tests under wine; then the
# end-to-end suite, built natively, against that vellumark.exe under wine and
# against the zip as unpacked.
stage_windows() {
    need_packages "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    local win=$top/build-win e2e=$top/build-wine-e2e name
    cmake -S "$top" -B "$win" -DWARNINGS_AS_ERRORS=ON -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
    cmake --build "$win" -j "$jobs"
    cmake --build "$win" -j "$jobs" --target release

    # A prefix's first start takes seconds, longer than test discovery
    # waits: it is made once here, before anything is timed.
    WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine cmd /c exit >/dev/null 2>&1 \
        || { echo "wine does not start in $win/wineprefix" >&2; return 1; }
    ctest --test-dir "$win" --output-on-failure -j "$jobs"

    # What ships, as a user unpacks it: into a fresh folder every run.
    name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$win/CPackConfig.cmake")
    rm -rf "$win/unpacked"
    mkdir "$win/unpacked"
    unzip -q "$win/$name.zip" -d "$win/unpacked"

    cmake -S "$top" -B "$e2e" -DWARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DWINDOWS_BUILD_DIR="$win" >/dev/null
    cmake --build "$e2e" -j "$jobs" --target e2e_wine_test
    RELEASE_ZIP="$win/$name.zip" RELEASE_DIR="$win/unpacked" \
        ctest --test-dir "$e2e" --output-on-failure -j "$jobs" -R '^wine[.]'
}

for stage in "${stages[@]}"; do
    echo "=== $stage"
    "stage_$stage"
done
echo "All stages passed: ${stages[*]}"
