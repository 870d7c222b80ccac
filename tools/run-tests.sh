#!/usr/bin/env bash
# The whole test suite: the native build with its unit and end-to-end tests,
# the same tests again with TMPDIR on a tmpfs, every build type with g++ and
# clang++ (the suite once more on the optimized one), the Debian package built,
# installed, run and removed, the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the byte readers under libFuzzer, the
# Windows build under wine, and the Windows release and the Debian package
# each built twice to the same bytes; the native suite also runs from two
# build folders at once on one TMPDIR.
# Stages can be named to run only those: run-tests.sh native sanitize
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(layout native tmpfs together builds package sanitize fuzz windows reproducible)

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

# build DIR CMAKE-ARGS...: configure and build (nothing to do when up to date).
build() {
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# build_and_test DIR CMAKE-ARGS...: configure, build and run every test.
build_and_test() {
    build "$@"
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

stage_native() {
    need_packages "${NATIVE_PACKAGES[@]}"
    build_and_test "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

# The native build's tests again with their scratch trees on a tmpfs, which
# lists a folder in another order once a file is renamed into it (as btrfs
# does): the suite must hold on any file system. The folder under /dev/shm
# is new for the run and removed after it, passed or failed.
stage_tmpfs() {
    need_packages "${NATIVE_PACKAGES[@]}"
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" != tmpfs ]; then
        echo "tmpfs: /dev/shm is no tmpfs here" >&2
        return 1
    fi
    build "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    local scratch status=0
    scratch=$(mktemp -d /dev/shm/vellumark-tests.XXXXXX)
    # Open to every user, as /tmp is: one case runs the program as another.
    chmod 1777 "$scratch"
    # shellcheck disable=SC2064  # the path is fixed now; mktemp's names hold no quote
    trap "rm -rf '$scratch'" EXIT
    TMPDIR=$scratch ctest --test-dir "$top/build-test" --output-on-failure -j "$jobs" || status=$?
    rm -rf "$scratch"
    trap - EXIT
    return "$status"
}

# Two suites at once on one TMPDIR, as a developer's and CI's share /tmp, or
# two build types, or a packager's build beside a user's: the native build
# and a second one of the same type in a folder of its own (two ctest runs
# from one folder would share its Testing/ files), started together; the
# other build types are the builds stage's. Neither may touch what
# the other makes: every test keeps its files in a folder of its own.
stage_together() {
    need_packages "${NATIVE_PACKAGES[@]}"
    local other=$top/build-together scratch status=0 first=0 second=0
    build "$top/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build "$other" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-together.XXXXXX")
    chmod 1777 "$scratch"
    # shellcheck disable=SC2064  # the path is fixed now; mktemp's names hold no quote
    trap "rm -rf '$scratch'" EXIT
    TMPDIR=$scratch ctest --test-dir "$top/build-test" --output-on-failure -j "$jobs" >"$other/native.log" 2>&1 &
    local native=$!
    TMPDIR=$scratch ctest --test-dir "$other" --output-on-failure -j "$jobs" >"$other/other.log" 2>&1 &
    local second_run=$!
    wait "$native" || first=$?
    wait "$second_run" || second=$?
    rm -rf "$scratch"
    trap - EXIT
    local name ended
    for name in native other; do
        ended=$first
        [ "$name" = native ] || ended=$second
        [ "$ended" -eq 0 ] || { cat "$other/$name.log"; status=1; }
        echo "together: the $name suite: $(grep -E 'tests passed|tests failed' "$other/$name.log" || echo 'no summary')"
    done
    return "$status"
}

# Every build type as users and packagers pick it, with g++ and clang++:
# one Ninja folder per type and compiler (a CMake folder is bound to one
# compiler), the tests built, warnings as errors. The optimizer's warnings
# differ by level, and a fault that shows only when optimized (undefined
# behaviour, a read of memory never set) fails the native suite, run on the
# g++ Release build.
build_types=(Debug Release RelWithDebInfo MinSizeRel)
stage_builds() {
    need_packages "${NATIVE_PACKAGES[@]}" "${BUILDS_PACKAGES[@]}"
    local compiler type
    for compiler in g++ clang++; do
        for type in "${build_types[@]}"; do
            echo "builds: $compiler $type"
            build "$top/build-types/$compiler-$type" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
                -DCMAKE_BUILD_TYPE="$type"
        done
    done
    ctest --test-dir "$top/build-types/g++-Release" --output-on-failure -j "$jobs"
}

stage_sanitize() {
    need_packages "${NATIVE_PACKAGES[@]}"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build_and_test "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
}

# Each fuzz target run for FUZZ_SECONDS (30 by default) on a corpus of its
# own: the reader, the walks of a copy's head and of IFD1 with the thumbnail
# writers, and the picture-end walk with the MPF index; seeded with the
# sample pictures and the unit tests' byte-built headers and pictures. Any
# finding fails the run and leaves its input in build-fuzz/findings.
fuzz_targets=(orientation thumbnail trailer)
stage_fuzz() {
    need_packages clang libclang-rt-14-dev cmake make
    local dir=$top/build-fuzz target
    cmake -S "$top" -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DBUILD_FUZZER=ON -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzz_orientation fuzz_thumbnail fuzz_trailer
    cmake -S "$top" -B "$top/build-test" -DWARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$top/build-test" --target make_fuzz_seeds -j "$jobs" >/dev/null
    mkdir -p "$dir/findings"
    for target in "${fuzz_targets[@]}"; do
        mkdir -p "$dir/corpus-$target"
        find "$top/samples" -name '*.jpg' -exec cp {} "$dir/corpus-$target/" \;
        "$top/build-test/tests/make_fuzz_seeds" "$dir/corpus-$target"
        (cd "$dir/findings" && "$dir/tests/fuzz/fuzz_$target" -max_total_time="${FUZZ_SECONDS:-30}" \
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
    jpegtran_needs_nasm "$win/jpegtran-build" || return

    # One wine server for the whole stage: left to itself it ends seconds
    # after its last program, and a dozen tests that then start at once race
    # to start the next one (a lost race is a test that prints nothing). One
    # left from before goes first, as a second one will not start beside it.
    mkdir -p "$win/wineprefix"
    WINEPREFIX="$win/wineprefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$win/wineprefix" wineserver -p
    # A prefix's first start takes seconds, longer than test discovery
    # waits: it is made once here, before anything is timed.
    WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" unrandomized wine cmd /c exit >/dev/null 2>&1 \
        || { echo "wine does not start in $win/wineprefix" >&2; WINEPREFIX="$win/wineprefix" wineserver -k; return 1; }
    local status=0
    stage_windows_tests "$win" "$e2e" || status=$?
    WINEPREFIX="$win/wineprefix" wineserver -k 2>/dev/null || true
    return "$status"
}

# jpegtran_needs_nasm OUTDIR: tools/build-jpegtran-exe.sh with nasm hidden
# (and yasm, which libjpeg-turbo takes too) stops and says why rather than
# build the tool without its SIMD code. This machine has nasm, so only a
# hidden one shows what a machine without it would do. Hidden from the
# script: a PATH of links to every other command; from CMake, which also
# looks beside the compiler and under its own prefix: a toolchain file,
# through the environment, that has it ignore the folders nasm is in. (An
# assembler named but missing would show nothing: CMake then fails whether
# the SIMD code is required or not.) The source comes from OUTDIR's
# download; the build is a fresh one in a scratch folder.
jpegtran_needs_nasm() {
    local scratch status=0 folder tool ignored=
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-no-nasm.XXXXXX")
    mkdir "$scratch/out" "$scratch/bin"
    cp -r "$1/source" "$scratch/out/source"
    local -a folders
    IFS=: read -r -a folders <<<"$PATH"
    for folder in "${folders[@]}" /usr/bin /usr/local/bin; do
        for tool in "$folder"/*; do
            case ${tool##*/} in
                nasm | yasm) ignored="$ignored \"$folder\" \"$(realpath "$folder")\"" ;;
                *) [ -e "$scratch/bin/${tool##*/}" ] || [ ! -x "$tool" ] || ln -s "$tool" "$scratch/bin/" ;;
            esac
        done
    done
    echo "set(CMAKE_IGNORE_PATH$ignored)" >"$scratch/hide-nasm.cmake"
    if PATH=$scratch/bin CMAKE_TOOLCHAIN_FILE=$scratch/hide-nasm.cmake \
        "$top/tools/build-jpegtran-exe.sh" "$scratch/out" >"$scratch/log" 2>&1; then
        echo "windows: jpegtran.exe was built with nasm hidden, so without its SIMD code" >&2
        status=1
    elif ! grep -q "SIMD code cannot be assembled" "$scratch/log" || [ -e "$scratch/out/jpegtran.exe" ]; then
        cat "$scratch/log" >&2
        echo "windows: with nasm hidden the jpegtran.exe build did not stop with its reason" >&2
        status=1
    else
        echo "windows: with nasm hidden the jpegtran.exe build stops: $(tail -n 1 "$scratch/log")"
    fi
    rm -rf "$scratch"
    return "$status"
}

# The Windows release's name, as the zip and its top folder have it.
release_name() {
    echo "vellumark-$(sed -n 's/^project(vellumark VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")-win64"
}

# The Windows suites under wine, in the build's prefix: the unit tests, then
# the end-to-end suite against vellumark.exe and the release as unpacked.
stage_windows_tests() {
    local win=$1 e2e=$2 name
    ctest --test-dir "$win" --output-on-failure -j "$jobs" || return

    # What ships, as a user unpacks it: into a fresh folder every run.
    name=$(release_name)
    rm -rf "$win/unpacked"
    mkdir "$win/unpacked" || return
    unzip -q "$win/$name.zip" -d "$win/unpacked" || return

    cmake -S "$top" -B "$e2e" -DWARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DWINDOWS_BUILD_DIR="$win" >/dev/null || return
    cmake --build "$e2e" -j "$jobs" --target e2e_wine_test || return
    RELEASE_ZIP="$win/$name.zip" RELEASE_DIR="$win/unpacked" \
        ctest --test-dir "$e2e" --output-on-failure -j "$jobs" -R '^wine[.]'
}

# The Windows release and the Debian package each built a second time, in
# another folder and later, and compared byte for byte: the same commit gives
# the same vellumark.exe, jpegtran.exe, zip and .deb. The Windows release is
# the windows stage's build (made here when that stage did not run) against
# one made from nothing with the README's commands (warnings as errors, as in
# every build here) on the commit as `git archive` exports it, its
# jpegtran.exe from a source downloaded anew; the package is built twice. SOURCE_DATE_EPOCH is
# left out, as a user's build has none.
stage_reproducible() {
    need_packages "${NATIVE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${DEB_BUILD_PACKAGES[@]}"
    local win=$top/build-win again=$top/build-reproducible name deb status=0
    name=$(release_name)
    deb=vellumark_$(dpkg-parsechangelog -l "$top/packaging/linux/debian/changelog" -S Version)_$(dpkg --print-architecture).deb
    rm -rf "$again"
    mkdir -p "$again"
    env -u SOURCE_DATE_EPOCH cmake -S "$top" -B "$win" -DWARNINGS_AS_ERRORS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
    env -u SOURCE_DATE_EPOCH cmake --build "$win" -j "$jobs" --target release
    quiet_deb "$again/deb-1"
    # From the commit as `git archive` gives it, in another folder, where the
    # commit and its date come from cmake/source_commit.txt; with local
    # changes the checkout is built again instead.
    local source=$top
    if git -C "$top" rev-parse -q --verify HEAD >/dev/null 2>&1 \
        && [ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
        source=$again/source
        mkdir "$source"
        git -C "$top" archive HEAD | tar -x -C "$source"
        echo "reproducible: the second Windows build is made from git archive HEAD"
    else
        echo "reproducible: local changes or no git: the second Windows build is made from the checkout"
    fi
    (cd "$source" && env -u SOURCE_DATE_EPOCH cmake -S . -B "$again/win" \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=ON >/dev/null)
    env -u SOURCE_DATE_EPOCH cmake --build "$again/win" -j "$jobs" --target release
    quiet_deb "$again/deb-2"
    same_bytes "the Windows release" "$win" "$again/win" vellumark.exe jpegtran.exe "$name.zip" || status=1
    banner_has_commit_date "$win/vellumark.exe" || status=1
    same_bytes "the Debian package" "$again/deb-1" "$again/deb-2" "$deb" || status=1
    [ "$status" -eq 0 ] && echo "reproducible: the Windows release and the Debian package build the same bytes twice"
    return "$status"
}

# banner_has_commit_date PROGRAM: the Windows program built without
# SOURCE_DATE_EPOCH carries the date and time of the commit in its banner, as
# __DATE__ and __TIME__ write them.
banner_has_commit_date() {
    local epoch date time
    if ! epoch=$(git -C "$top" log -1 --format=%ct 2>/dev/null); then
        echo "reproducible: no git checkout here: the banner's date is not checked against a commit"
        return 0
    fi
    date=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y')
    time=$(date -u -d "@$epoch" +%H:%M:%S)
    if ! grep -q -a -F "$date" "$1" || ! grep -q -a -F "$time" "$1"; then
        echo "reproducible: $1 does not carry the commit's date '$date $time' for its banner" >&2
        return 1
    fi
    echo "reproducible: the banner is dated by the commit: $date $time"
}

# quiet_deb OUTDIR: tools/build-deb.sh into OUTDIR, its output shown only
# when it fails.
quiet_deb() {
    env -u SOURCE_DATE_EPOCH "$top/tools/build-deb.sh" "$1" >"$1.log" 2>&1 || {
        cat "$1.log" >&2
        return 1
    }
}

# same_bytes WHAT DIR-A DIR-B FILE...: each FILE has the same sha256 in both
# folders; the first that does not is named, and for a zip or .deb, the first
# file in it that differs.
same_bytes() {
    local what=$1 a=$2 b=$3 file sum_a sum_b
    shift 3
    for file in "$@"; do
        if [ ! -f "$a/$file" ] || [ ! -f "$b/$file" ]; then
            echo "reproducible: $what: $file is missing from $a or $b" >&2
            return 1
        fi
        sum_a=$(sha256sum <"$a/$file" | cut -d' ' -f1)
        sum_b=$(sha256sum <"$b/$file" | cut -d' ' -f1)
        if [ "$sum_a" != "$sum_b" ]; then
            echo "reproducible: $what: $file differs: sha256 $sum_a in $a, $sum_b in $b" >&2
            first_difference "$a/$file" "$b/$file" >&2
            return 1
        fi
        echo "reproducible: $what: $sum_a $file"
    done
}

# first_difference ARCHIVE-A ARCHIVE-B: names the first file inside the two
# zips or .debs (by name) that differs or that only one holds.
first_difference() {
    local a=$1 b=$2 scratch name
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-reproducible.XXXXXX")
    mkdir "$scratch/a" "$scratch/b"
    case $a in
        *.zip)
            unzip -q "$a" -d "$scratch/a" && unzip -q "$b" -d "$scratch/b" ;;
        *.deb)
            dpkg-deb -R "$a" "$scratch/a" && dpkg-deb -R "$b" "$scratch/b" ;;
        *) rm -rf "$scratch"; return 0 ;;
    esac
    while read -r name; do
        if ! cmp -s "$scratch/a/$name" "$scratch/b/$name"; then
            echo "  the first file in it that differs: $name"
            rm -rf "$scratch"
            return 0
        fi
    done < <(cd "$scratch" && { (cd a && find . -type f); (cd b && find . -type f); } | LC_ALL=C sort -u)
    echo "  every file in it is the same: the archives differ in their order, times, modes or headers"
    rm -rf "$scratch"
}

# The Debian package as a user meets it: its manual page renders without a
# warning; it builds with tools/build-deb.sh, with no lintian error; apt-get
# installs it; `vellumark`, found on PATH, straightens a copy of the samples
# from a folder outside the project; apt-get removes it and nothing it put on
# the machine is left. It needs root, and leaves the machine as it found it.
stage_package() {
    # The stage installs the package and removes it again: only root may,
    # and never over a vellumark the machine's owner installed.
    if [ "$(id -u)" -ne 0 ]; then
        echo "package: skipped: installing and removing the package needs root"
        return 0
    fi
    if dpkg-query -W -f='${Status}' vellumark 2>/dev/null | grep -q 'install ok installed'; then
        echo "package: skipped: vellumark is installed here, and the stage would end by removing it"
        return 0
    fi
    need_packages "${NATIVE_PACKAGES[@]}" "${DEB_BUILD_PACKAGES[@]}" lintian mandoc

    local page=$top/packaging/linux/vellumark.1 complaints
    complaints=$(groff -man -ww -z "$page" 2>&1; mandoc -T lint -W style "$page" 2>&1 || true)
    if [ -n "$complaints" ] || ! lexgrog "$page" >/dev/null; then
        echo "package: the manual page does not render clean:" >&2
        echo "$complaints" >&2
        return 1
    fi

    "$top/tools/build-deb.sh"
    local deb
    deb=$top/build-deb/vellumark_$(dpkg-parsechangelog -l "$top/packaging/linux/debian/changelog" -S Version)_$(dpkg --print-architecture).deb
    lintian --fail-on error --display-info "$deb"
    echo "package: lintian finds no error in $deb"

    # The package's paths that the machine has already (/usr/bin and the
    # like) are the ones allowed to stay after the removal.
    PACKAGE_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-package.XXXXXX")
    local scratch=$PACKAGE_SCRATCH path
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||; s|/$||' | while read -r path; do
        if [ -n "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then echo "$path"; fi
    done >"$scratch/present-before"

    # From here on, a failure still removes the package.
    trap clean_up_package EXIT
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 "$deb" </dev/null
    dpkg -L vellumark | grep -v '^/\.$' >"$scratch/installed"

    # By its bare name through PATH, as a user types it, in a folder of its own.
    cp -a "$top/samples/photos" "$scratch/photos"
    local found
    found=$(export PATH=/usr/local/bin:/usr/bin:/bin && command -v vellumark || true)
    if [ "$found" != /usr/bin/vellumark ]; then
        echo "package: vellumark on PATH is '$found', not /usr/bin/vellumark" >&2
        return 1
    fi
    local ended=0
    (cd "$scratch" && export PROMPT=package PATH=/usr/local/bin:/usr/bin:/bin && exec vellumark photos) \
        </dev/null >"$scratch/log" || ended=$?
    cat "$scratch/log"
    if [ "$ended" -ne 0 ]; then
        echo "package: the installed vellumark ended with status $ended" >&2
        return 1
    fi
    local count turned=0 name
    count=$(sed -n 's/^\([0-9][0-9]*\) files rotated$/\1/p' "$scratch/log")
    if [ -z "$count" ] || [ "$count" -lt 9 ]; then
        echo "package: the installed vellumark turned ${count:-no} files, 9 or more expected" >&2
        return 1
    fi
    # Every sample that was not upright is upright now.
    while read -r name; do
        if [ "$(exiftool -s3 -n -Orientation "$scratch/$name")" != 1 ]; then
            echo "package: $name is still not upright after the installed vellumark ran" >&2
            return 1
        fi
        turned=$((turned + 1))
    done < <(cd "$top/samples" && exiftool -q -r -n -if '$Orientation ne 1' -p '$Directory/$FileName' -ext jpg photos || true)
    if [ "$turned" -lt 9 ]; then
        echo "package: only $turned samples to check, 9 or more expected" >&2
        return 1
    fi
    echo "package: the installed vellumark turned $count files; the $turned samples that were not upright read Orientation 1"

    trap - EXIT
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 vellumark </dev/null
    local left=() status
    while read -r path; do
        if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$scratch/present-before"; then
            left+=("$path")
        fi
    done <"$scratch/installed"
    # Without conffiles, nothing of the package stays in dpkg's records either.
    status=$(dpkg-query -W -f='${Status}' vellumark 2>/dev/null || true)
    case $status in
        '' | *' not-installed') ;;
        *) left+=("dpkg status '$status'") ;;
    esac
    if [ ${#left[@]} -gt 0 ]; then
        echo "package: apt-get remove left: ${left[*]}" >&2
        return 1
    fi
    echo "package: apt-get remove took away all $(wc -l <"$scratch/installed") paths the package had installed"
    rm -rf "$scratch"
}

# The package stage's way out on a failure: the package removed, its scratch
# folder deleted.
clean_up_package() {
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=120 vellumark </dev/null || true
    rm -rf "$PACKAGE_SCRATCH"
}

for stage in "${stages[@]}"; do
    echo "=== $stage"
    "stage_$stage"
done
echo "All stages passed: ${stages[*]}"
