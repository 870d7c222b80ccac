#!/usr/bin/env bash
# Builds the Windows jpegtran.exe that ships beside vellumark.exe: Debian's own
# libjpeg-turbo source, the version installed here as libjpeg-turbo-progs, so
# the Windows tool writes the same bytes as /usr/bin/jpegtran. The source
# comes through apt and dpkg-source, which check it against Debian's signed
# index; it is cross-built with mingw-w64 and linked statically, with the
# UTF-8 application manifest that vellumark.exe carries too.
#
# Usage: build-jpegtran-exe.sh OUTDIR
# Leaves OUTDIR/jpegtran.exe and OUTDIR/licenses/. The downloaded source stays
# in OUTDIR, so later runs neither download nor rebuild. Needs no terminal.
set -Eeuo pipefail

me=$(basename "$0")
die() {
    echo "$me: $*" >&2
    exit 1
}
trap 'echo "$me: failed (line $LINENO): $BASH_COMMAND" >&2' ERR

if [ $# -ne 1 ] || [ -z "$1" ]; then
    die "usage: $me OUTDIR"
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C

cc=x86_64-w64-mingw32-gcc-win32  # the win32 thread model: no winpthread to carry
need_packages apt dpkg-dev gpgv debian-archive-keyring libjpeg-turbo-progs \
    gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 nasm cmake make xz-utils
command -v "$cc" >/dev/null 2>&1 || die "$cc not found"

mkdir -p "$1" || die "cannot create $1"
out=$(cd "$1" && pwd)
# One run at a time per OUTDIR: apt's private lists and the build tree are shared.
exec 9>"$out/.lock"
flock 9 || die "cannot lock $out/.lock"

# The source package and version behind the installed jpegtran (a binNMU
# would give the binary a version the source does not have).
read -r package version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libjpeg-turbo-progs) \
    || die "cannot read the installed libjpeg-turbo-progs version"
upstream=${version#*:}
upstream=${upstream%-*}
stem=${package}_${version#*:}  # Debian's file names carry no epoch
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || die "cannot read $keyring"

# The manifest that makes the tool's A calls, argv and C runtime speak UTF-8
# on Windows 10 1903 and later: without it the tool receives a path outside
# the ANSI code page with '?' for its letters, and cannot open it.
manifest_rc=$here/../platform/utf8_manifest.rc
manifest=$here/../platform/utf8.manifest
[ -r "$manifest_rc" ] && [ -r "$manifest" ] || die "cannot read $manifest_rc and $manifest"
manifest_key=$(cat "$manifest_rc" "$manifest" | sha256sum | cut -c1-12)

apt=$out/apt
source_cache=$out/source
# The tree is named by the full version, so that a new Debian revision gets a
# tree and a build of its own rather than the previous one's; the build also
# by the manifest, so that a build made without it (or with another) is never
# taken for this one.
src=$out/src/$stem
build=$out/build/$stem-manifest-$manifest_key

# Downloads the .dsc, .orig and .debian files into $source_cache through a
# private apt setup: its own sources (the machine's Debian archives, as
# deb-src), lists and cache under OUTDIR; the system's apt.conf.d is still
# read, so proxies and date checks behave as for the machine's own apt.
fetch_source() {
    mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
    cat >"$apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
    # The hooks are cleared: they refresh the system's AppStream and
    # PackageKit caches, which this private update has nothing to do with.
    cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State "$apt/state";
Dir::Cache "$apt/cache";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
    echo "Fetching Debian's source index for $codename"
    # Without --error-on=any a list that fails to download only warns and
    # the stale or missing index surfaces later as a puzzling "not found".
    apt-get -c "$apt/apt.conf" -q update --error-on=any </dev/null \
        || die "apt-get update on the private source lists in $apt failed"

    local tmp=$out/source.partial
    rm -rf "$tmp"
    mkdir -p "$tmp"
    # apt downloads as the unprivileged _apt user where it can; let it write here.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$tmp"
    fi
    echo "Downloading $package $version"
    (cd "$tmp" && apt-get -c "$apt/apt.conf" -q source --download-only "$package=$version" </dev/null) \
        || die "apt-get could not download the source of $package $version (is it still in $codename?)"
    [ -f "$tmp/$stem.dsc" ] || die "apt-get left no $stem.dsc"
    chown "$(id -u):$(id -g)" "$tmp"
    rm -rf "$source_cache"
    mv "$tmp" "$source_cache"
}

# Unpacks the cached source with Debian's patches applied. dpkg-source checks
# every file against the checksums in the .dsc, which apt checked against the
# signed index; the maintainer's own signature needs debian-keyring and is
# not required.
unpack_source() {
    local tmp=$out/src.partial
    rm -rf "$tmp"
    mkdir -p "$tmp" "$out/src"
    dpkg-source -x "$source_cache/$stem.dsc" "$tmp/tree" </dev/null >"$out/dpkg-source.log" 2>&1 || {
        cat "$out/dpkg-source.log" >&2
        die "dpkg-source could not verify or unpack $source_cache/$stem.dsc; remove $source_cache to download it again"
    }
    rm -rf "$src"
    mv "$tmp/tree" "$src"
    rm -rf "$tmp"
}

if [ -f "$source_cache/$stem.dsc" ]; then
    echo "Source of $package $version: cached in $source_cache"
else
    fetch_source
fi
[ -f "$src/CMakeLists.txt" ] || unpack_source

# The build date that jpegtran -version reports is the date of Debian's
# changelog, as in Debian's own build, and the PE header carries no link time:
# the same source gives the same jpegtran.exe. The date goes in as BUILD
# because CMake would otherwise keep the first configure's date in its cache.
changelog_time=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Timestamp) \
    || die "cannot read the date of $src/debian/changelog"
build_date=$(date -u -d "@$changelog_time" +%Y%m%d)

# libjpeg-turbo's own build has no resource for jpegtran: the manifest goes
# in as one more object on the link line (quoted there, for a path with blanks).
mkdir -p "$build"
manifest_object=$build/utf8_manifest.o
x86_64-w64-mingw32-windres -O coff -i "$manifest_rc" -o "$manifest_object" </dev/null \
    || die "windres could not compile $manifest_rc"

# libjpeg-turbo's SIMD code, assembled by nasm, saves a quarter to a third
# of the tool's CPU time on a photo; its C paths give the same bytes. Without
# REQUIRE_SIMD a missing or broken nasm would only warn, and the release
# would ship the slow tool: the configure step stops instead.
echo "Building jpegtran.exe ($package $version, with its SIMD code)"
cmake -S "$src" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$out/install" -DBUILD="$build_date" \
    -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_TURBOJPEG=0 \
    -DWITH_SIMD=1 -DREQUIRE_SIMD=1 -DCMAKE_EXE_LINKER_FLAGS="-static -s -Wl,--no-insert-timestamp \"$manifest_object\"" \
    </dev/null >"$out/cmake.log" 2>&1 || {
    cat "$out/cmake.log" >&2
    if grep -q 'ASM_NASM' "$out/cmake.log"; then
        die "libjpeg-turbo's SIMD code cannot be assembled (is nasm installed and working?); no jpegtran.exe is made without it"
    fi
    die "cmake could not configure $src"
}
cmake --build "$build" --target jpegtran-static -j "$(nproc)" </dev/null >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log" >&2
    die "the build failed; the full log is $out/build.log"
}
exe=$build/jpegtran-static.exe
[ -f "$exe" ] || die "the build left no $exe"

# A DLL outside Windows itself (libgcc_s, libwinpthread) would make the tool
# fail to start on a machine without mingw-w64.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || die "objdump shows no imports in $exe"
foreign=$(grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|advapi32\.dll|user32\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll' <<<"$imports" || true)
[ -z "$foreign" ] || die "$exe needs DLLs that Windows lacks: ${foreign//$'\n'/ }"

# The manifest as Windows looks for it: resource type 24, id 1, asking for UTF-8.
resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null) || resources=
grep -q -x '1 24 .*' <<<"$resources" && grep -q -F 'UTF-8</activeCodePage>' <<<"$resources" \
    || die "$exe carries no UTF-8 manifest as resource 24/1"

cp "$exe" "$out/jpegtran.exe.partial"
mv "$out/jpegtran.exe.partial" "$out/jpegtran.exe"

mkdir -p "$out/licenses"
for file in LICENSE.md README.ijg; do
    [ -f "$src/$file" ] || die "the source has no $file"
    cp "$src/$file" "$out/licenses/$file"
done
cp "$src/debian/copyright" "$out/licenses/debian-copyright"
# The static link puts mingw-w64's start-up and C runtime glue into the
# program, and its licence asks binary copies to carry its notice.
runtime_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright
[ -f "$runtime_copyright" ] || die "cannot find $runtime_copyright"
cp "$runtime_copyright" "$out/licenses/mingw-w64-runtime-copyright"
cat >"$out/licenses/SOURCE.txt" <<EOF
jpegtran.exe is libjpeg-turbo $upstream, built from Debian's source package
$package $version ($codename) with Debian's patches and no other change,
cross-compiled with mingw-w64 and linked statically.
LICENSE.md and README.ijg are libjpeg-turbo's licence texts; debian-copyright
gives the licence of every file in that source; mingw-w64-runtime-copyright
covers the mingw-w64 runtime code linked into the program.
EOF

# What the bytes of jpegtran.exe follow from, for the release's BUILDINFO.txt.
installed() {
    dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1 (version unknown)"
}
cat >"$out/build-info.txt" <<EOF
jpegtran.exe: libjpeg-turbo $upstream from Debian's source package $package $version ($codename)
  with Debian's patches, BUILD $build_date, SIMD code assembled by $(installed nasm),
  compiled by $(installed gcc-mingw-w64-x86-64-win32), linked by $(installed binutils-mingw-w64-x86-64)
EOF

echo "Built $out/jpegtran.exe from $package $version; imports: ${imports//$'\n'/ }"
