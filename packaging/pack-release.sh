#!/usr/bin/env bash
# Packs the Windows release zip so that one commit gives the same bytes in any
# folder, at any time: its entries in one order (by name, C locale), each
# dated the build's date (SOURCE_DATE_EPOCH, or the commit's), written in
# UTC (a zip stores local times), with fixed modes and no extra fields
# (no owner ids, no further time stamps). BUILDINFO.txt in it names what the
# bytes follow from.
#
# Usage: pack-release.sh ZIP WORK VERSION PROGRAM STRIP JPEGTRAN JPEGTRAN_INFO FILES STAMP CMAKE_VERSION
#   ZIP            the zip to make; its name without .zip is its top folder
#   WORK           a folder of the script's own, emptied first
#   PROGRAM        vellumark.exe as built; the zip gets it stripped by STRIP
#   JPEGTRAN       jpegtran.exe; JPEGTRAN_INFO what tools/build-jpegtran-exe.sh says of it
#   FILES          the texts of the release, with Windows line ends, as they lie in the zip
#   STAMP          the build's date (seconds since 1970) and commit, a line each
set -euo pipefail
if [ $# -ne 10 ]; then
    echo "usage: $(basename "$0") ZIP WORK VERSION PROGRAM STRIP JPEGTRAN JPEGTRAN_INFO FILES STAMP CMAKE_VERSION" >&2
    exit 2
fi
zip=$1 work=$2 version=$3 program=$4 strip=$5 jpegtran=$6 jpegtran_info=$7 files=$8 stamp=$9 cmake_version=${10}
export LC_ALL=C TZ=UTC
name=$(basename "$zip" .zip)
command -v zip >/dev/null 2>&1 || { echo "$0: Info-ZIP's zip is not installed (Debian: apt-get install zip)" >&2; exit 1; }
[ -n "$strip" ] && command -v "$strip" >/dev/null 2>&1 || { echo "$0: no strip for the Windows program ('$strip')" >&2; exit 1; }

{ read -r epoch || true; read -r commit || true; } <"$stamp"
if [ -n "${epoch:-}" ]; then
    date_note="SOURCE_DATE_EPOCH=$epoch ($(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))"
else
    # No date known (no SOURCE_DATE_EPOCH, no commit): the zip is dated now.
    epoch=$(date +%s)
    date_note="not known: neither SOURCE_DATE_EPOCH nor a commit was there to date the build"
fi
installed() {
    dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1 (version unknown)"
}
system=$( (. /etc/os-release && echo "${PRETTY_NAME:-}") 2>/dev/null || true)

rm -rf "$work"
mkdir -p "$work/$name"
top=$work/$name
cp -R "$files/." "$top/"
# strip writes the PE header anew, with the time now unless SOURCE_DATE_EPOCH
# gives one: 0, as the link left it (--no-insert-timestamp).
SOURCE_DATE_EPOCH=0 "$strip" -o "$top/vellumark.exe" "$program"
cp "$jpegtran" "$top/jpegtran.exe"
{
    cat <<EOF
Vellumark $version for Windows (x86-64): what this release was built from

Source commit:  ${commit:-not known}
Build date:     $date_note
Built on:       ${system:-an unknown system}
vellumark.exe:  compiled by $(installed g++-mingw-w64-x86-64-posix)
  with $(installed mingw-w64-x86-64-dev), linked by $(installed binutils-mingw-w64-x86-64)
EOF
    cat "$jpegtran_info"
    cat <<EOF
CMake:          cmake $cmake_version
The zip:        $(installed zip)

The same commit, built with the same versions, gives the same bytes; the
project's README says how to check.
EOF
} | sed 's/$/\r/' >"$top/BUILDINFO.txt"

find "$top" -type d -exec chmod 755 {} +
find "$top" -type f -exec chmod 644 {} +
chmod 755 "$top/vellumark.exe" "$top/jpegtran.exe"
find "$top" -exec touch -h -d "@$epoch" {} +

rm -f "$work/$name.zip"
(cd "$work" && find "$name" | sort | zip -X -q -@ "$work/$name.zip")
mv "$work/$name.zip" "$zip"
echo "Packed $zip"
