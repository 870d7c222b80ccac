#!/usr/bin/env bash
# Makes the benchmark's pictures under DATA-FOLDER (inside the build folder;
# never committed):
#   big/pristine     16 camera-size pictures, 4032x3024, Orientation 6
#   small/pristine   200 pictures of 640x480, Orientation 6
#   preview/pristine the small set's pictures with a Nikon maker note whose
#                    PreviewIFD holds a 320x240 preview (make_picture exif ...
#                    nikon), as Nikon's cameras store one
#   note/pristine    the same pictures with the same note under a header no
#                    camera writes ("Acmex\0"): as long, but no preview to turn
#   scan5000         5,000 upright pictures (Orientation 1) in 50 folders of 100
#   grow1000, grow10000, grow50000   the same kind, in 10, 100 and 500 folders
# Every picture is a JPEG from cjpeg -quality 90 whose JFIF APP0 is replaced by
# an APP1 Exif segment (make_picture exif) whose IFD1 holds a 160x120 thumbnail
# of the same picture (averaged down, cjpeg -quality 90, without its APP0), as
# cameras store one. big/thumbnail.jpg and small/thumbnail.jpg are the
# thumbnails of each set's first picture, for the floor's second jpegtran run;
# preview/thumbnail.jpg and preview/preview.jpg the first picture's thumbnail
# and preview, for a floor that also turns a preview.
# The upright trees hold copies, not hard links, of 8 small pictures (their
# thumbnails included), so that each name has its own inode.
# A finished data folder is kept and reused; delete it to make it anew.
#
# Usage: make_photos.sh MAKE-PICTURE DATA-FOLDER
set -euo pipefail
export LC_ALL=C

die() { printf 'make_photos.sh: %s\n' "$*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: make_photos.sh MAKE-PICTURE DATA-FOLDER"
makePicture=$1
data=$2
[ -x "$makePicture" ] || die "$makePicture is not a program"
command -v cjpeg >/dev/null 2>&1 || die "cjpeg not found (apt-get install libjpeg-turbo-progs)"

# Raise this when the data changes, so that old data folders are made anew.
VERSION=3
stamp=$data/complete
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$VERSION" ]; then
  echo "Pictures: reusing $data"
  exit 0
fi
rm -rf "$data"
mkdir -p "$data"
scratch=$data/scratch
mkdir -p "$scratch"

# MakeOne WIDTH HEIGHT SEED ORIENTATION OUT.jpg [THUMBNAIL.jpg]: the picture,
# and with a sixth argument its thumbnail as IFD1 holds it.
MakeOne() {
  local ppm=$scratch/$3.ppm jfif=$scratch/$3.jpg small=$scratch/$3.t.ppm thumbnail=$scratch/$3.t.jpg
  "$makePicture" ppm "$1" "$2" "$3" "$ppm"
  cjpeg -quality 90 -outfile "$jfif" "$ppm"
  "$makePicture" shrink "$ppm" 160 120 "$small"
  cjpeg -quality 90 -outfile "$thumbnail" "$small"
  "$makePicture" exif "$4" "$jfif" "$thumbnail" "$5"
  [ $# -lt 6 ] || "$makePicture" strip "$thumbnail" "$6"
  rm -f "$ppm" "$jfif" "$small" "$thumbnail"
}

# MakeNoted SEED ORIENTATION PREVIEW-OUT.jpg NOTE-OUT.jpg [THUMBNAIL.jpg PREVIEW.jpg]:
# one 640x480 picture (the small set's of that seed) with its 160x120
# thumbnail and a 320x240 preview (cjpeg -quality 90, baseline) in a Nikon
# maker note, and the same with the unknown note; with six arguments the
# thumbnail and the preview as the file holds them.
MakeNoted() {
  local ppm=$scratch/$1.ppm jfif=$scratch/$1.jpg small=$scratch/$1.t.ppm thumbnail=$scratch/$1.t.jpg
  local middle=$scratch/$1.p.ppm preview=$scratch/$1.p.jpg
  "$makePicture" ppm 640 480 "$1" "$ppm"
  cjpeg -quality 90 -outfile "$jfif" "$ppm"
  "$makePicture" shrink "$ppm" 160 120 "$small"
  cjpeg -quality 90 -outfile "$thumbnail" "$small"
  "$makePicture" shrink "$ppm" 320 240 "$middle"
  cjpeg -quality 90 -outfile "$preview" "$middle"
  "$makePicture" exif "$2" "$jfif" "$thumbnail" "$3" nikon "$preview"
  "$makePicture" exif "$2" "$jfif" "$thumbnail" "$4" unknown "$preview"
  if [ $# -ge 6 ]; then
    "$makePicture" strip "$thumbnail" "$5"
    "$makePicture" strip "$preview" "$6"
  fi
  rm -f "$ppm" "$jfif" "$small" "$thumbnail" "$middle" "$preview"
}

# At most `jobs` pictures at a time; the first failure ends the script.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
running=0
# Spawn [MakeNoted] ARGS...: MakeOne (or the maker named) in the background.
Spawn() {
  local maker=MakeOne
  [ "$1" != MakeNoted ] || { maker=$1; shift; }
  "$maker" "$@" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || die "a picture could not be made"
    running=$((running - 1))
  fi
}
WaitAll() {
  while [ "$running" -gt 0 ]; do
    wait -n || die "a picture could not be made"
    running=$((running - 1))
  done
}

echo "Pictures: 16 of 4032x3024 (12 MP), Orientation 6"
mkdir -p "$data/big/pristine"
for ((i = 1; i <= 16; i++)); do
  keep=()
  ((i > 1)) || keep=("$data/big/thumbnail.jpg")
  Spawn 4032 3024 "$i" 6 "$(printf '%s/big/pristine/IMG_%04d.jpg' "$data" "$i")" "${keep[@]}"
done
WaitAll

echo "Pictures: 200 of 640x480, Orientation 6"
mkdir -p "$data/small/pristine"
for ((i = 1; i <= 200; i++)); do
  keep=()
  ((i > 1)) || keep=("$data/small/thumbnail.jpg")
  Spawn 640 480 "$((1000 + i))" 6 "$(printf '%s/small/pristine/IMG_%04d.jpg' "$data" "$i")" "${keep[@]}"
done
WaitAll

echo "Pictures: the 200 of 640x480 again with a maker note, one set with a 320x240 preview in it"
mkdir -p "$data/preview/pristine" "$data/note/pristine"
for ((i = 1; i <= 200; i++)); do
  keep=()
  ((i > 1)) || keep=("$data/preview/thumbnail.jpg" "$data/preview/preview.jpg")
  Spawn MakeNoted "$((1000 + i))" 6 "$(printf '%s/preview/pristine/IMG_%04d.jpg' "$data" "$i")" \
    "$(printf '%s/note/pristine/IMG_%04d.jpg' "$data" "$i")" "${keep[@]}"
done
WaitAll

echo "Pictures: 8 upright models of 160x120"
mkdir -p "$data/models"
for ((i = 1; i <= 8; i++)); do
  Spawn 160 120 "$((5000 + i))" 1 "$data/models/m$i.jpg"
done
WaitAll

# One folder of 100 copies of the models, then the trees as copies of it.
folder100=$scratch/folder100
mkdir -p "$folder100"
for ((i = 1; i <= 100; i++)); do
  cp "$data/models/m$(((i - 1) % 8 + 1)).jpg" "$(printf '%s/DSC_%04d.jpg' "$folder100" "$i")"
done

# MakeTree NAME FOLDERS
MakeTree() {
  local tree=$data/$1 f
  echo "Pictures: $1, $2 folders of 100 upright pictures"
  mkdir -p "$tree"
  for ((f = 0; f < $2; f++)); do
    cp -r "$folder100" "$(printf '%s/%03d' "$tree" "$f")"
  done
}
MakeTree scan5000 50
MakeTree grow1000 10
MakeTree grow10000 100
MakeTree grow50000 500

rm -rf "$scratch"
echo "$VERSION" >"$stamp"
du -sh "$data/big/pristine" "$data/small/pristine" "$data/preview/pristine" "$data/note/pristine" "$data/scan5000" "$data/grow50000"
