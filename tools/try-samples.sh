#!/usr/bin/env bash
# Builds vellumark and runs it on a copy of the bundled sample pictures in a
# scratch folder; the bundled ones are never touched. Beside the copy it
# leaves a contact sheet, contact-sheet.png: each picture and its EXIF
# thumbnail, before and after the run, as their pixels are stored (the
# tiles it is made of are kept in sheet/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
need_packages cmake g++ make libjpeg-turbo-progs libimage-exiftool-perl imagemagick fonts-dejavu-core

cmake -S "$top" -B "$top/build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$top/build" --target vellumark -j "$(nproc)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-samples.XXXXXX")
cp -a "$top/samples/photos" "$scratch/photos"
mapfile -t pictures < <(cd "$scratch" && find photos -name '*.jpg' | sort)

declare -A orientation  # by STAGE/picture: the Orientation value exiftool reads, or "-"

# keep_views STAGE: copies of each picture and of its EXIF thumbnail as they
# are now, in $scratch/sheet/STAGE, and their Orientation values, for the
# contact sheet.
keep_views() {
    local stage=$1 folder=$scratch/sheet/$1 picture name values i=0
    mkdir -p "$folder"
    mapfile -t values < <(cd "$scratch" && exiftool -n -T -Orientation "${pictures[@]}")
    for picture in "${pictures[@]}"; do
        name=${picture//\//_}
        cp "$scratch/$picture" "$folder/$name"
        exiftool -q -b -ThumbnailImage "$scratch/$picture" >"$folder/thumbnail-$name" || true
        [ -s "$folder/thumbnail-$name" ] || rm -f "$folder/thumbnail-$name"
        orientation[$stage/$picture]=${values[i]}
        i=$((i + 1))
    done
}

# The sheet: a row a picture, its picture and thumbnail before the run, then
# after it, labelled with the picture's Orientation value and the thumbnail's
# size. The pixels are shown as stored (not turned by the Orientation value),
# so a picture or thumbnail that is not upright looks sideways or mirrored.
make_contact_sheet() {
    local picture name stage folder shown value tiles=()
    for picture in "${pictures[@]}"; do
        name=${picture//\//_}
        shown=${picture#photos/}
        for stage in before after; do
            folder=$scratch/sheet/$stage
            value="Orientation ${orientation[$stage/$picture]}"
            [ "$value" != "Orientation -" ] || value="no Orientation"
            tiles+=(-label "$shown\n$stage: picture\n$value" "$folder/$name")
            if [ -f "$folder/thumbnail-$name" ]; then
                tiles+=(-label "$shown\n$stage: thumbnail\n%w x %h" "$folder/thumbnail-$name")
            else
                tiles+=(-label "$shown\n$stage: thumbnail\nnone" -size 80x56 xc:white)
            fi
        done
    done
    montage -title "Each picture and its EXIF thumbnail, pixels as stored" \
        -font DejaVu-Sans -pointsize 11 -background white \
        "${tiles[@]}" -tile 4x -geometry '160x160>+10+8' -depth 8 "$scratch/contact-sheet.png"
}

echo "Sample pictures copied to $scratch/photos"
echo "Orientation before:"
(cd "$scratch" && exiftool -q -r -n -p '  $Directory/$FileName: $Orientation' -ext jpg photos 2>/dev/null || true)
echo
keep_views before

# PROMPT set: no "press any key" wait at the end of a scripted run.
PROMPT=vellumark "$top/build/vellumark" "$scratch/photos"

echo
echo "Orientation after:"
(cd "$scratch" && exiftool -q -r -n -p '  $Directory/$FileName: $Orientation' -ext jpg photos 2>/dev/null || true)
keep_views after
make_contact_sheet
echo "The straightened copies are in $scratch/photos"
echo "Contact sheet (each picture and its thumbnail, before and after): $scratch/contact-sheet.png"
