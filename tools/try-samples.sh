#!/usr/bin/env bash
# Builds vellumark and runs it on a copy of the bundled sample pictures in a
# scratch folder; the bundled ones are never touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
need_packages cmake g++ make libjpeg-turbo-progs libimage-exiftool-perl

cmake -S "$top" -B "$top/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$top/build" --target vellumark -j "$(nproc)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-samples.XXXXXX")
cp -a "$top/samples/photos" "$scratch/photos"
echo "Sample pictures copied to $scratch/photos"
echo "Orientation before:"
(cd "$scratch" && exiftool -q -r -n -p '  $Directory/$FileName: $Orientation' -ext jpg photos 2>/dev/null || true)
echo

# PROMPT set: no "press any key" wait at the end of a scripted run.
PROMPT=vellumark "$top/build/vellumark" "$scratch/photos"

echo
echo "Orientation after:"
(cd "$scratch" && exiftool -q -r -n -p '  $Directory/$FileName: $Orientation' -ext jpg photos 2>/dev/null || true)
echo "The straightened copies are in $scratch/photos"
