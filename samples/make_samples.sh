#!/usr/bin/env bash
# Makes the bundled sample photographs: one upright picture (a black "F" with a red block
# in its top-left corner) stored as a camera stores it for each of the eight EXIF
# Orientation values, each with a thumbnail in IFD1 stored the same way, a plain JFIF
# file without EXIF data, and a nested folder.
#
# Usage: make_samples.sh [output-folder]      (default: photos/ next to this script)
#
# Needs bash, coreutils and cjpeg, jpegtran, djpeg (libjpeg-turbo-progs). The output is
# the same bytes on every run with the same libjpeg-turbo. Before it ends, the script
# proves every file: turning file v by the display transform of v gives the upright
# picture's pixels exactly, the Orientation byte sits where the layout says, and IFD1
# points at the thumbnail made for it, inside APP1.
set -euo pipefail
export LC_ALL=C

die() { printf 'make_samples.sh: %s\n' "$*" >&2; exit 1; }

for tool in cjpeg jpegtran djpeg; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool not found (on Debian: apt-get install libjpeg-turbo-progs)"
done

scriptFolder=$(cd "$(dirname "$0")" && pwd)
outFolder=${1:-$scriptFolder/photos}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Both sides are multiples of 16, the MCU size of 2x2-subsampled colour JPEG, so every
# jpegtran transform is exact (jpegtran -perfect below insists on it) and no edge is trimmed.
WIDTH=160
HEIGHT=112

# ---------------------------------------------------------------------------------------
# The upright picture as a binary PPM (P6): a black "F" and a red corner block on paper
# that shades from top-left to bottom-right. The "F" has no mirror or turn symmetry, so
# each of the eight orientations looks different, and the red block marks the top-left
# corner of the upright picture. The edges lie off the 8x8 block grid and the paper is a
# gradient, so the blocks carry AC coefficients that a wrong transform would scramble.
INK='\000\000\000'
RED='\340\040\040'

PaintUpright() {
  local x y row paper
  printf 'P6\n%d %d\n255\n' "$WIDTH" "$HEIGHT"
  for ((y = 0; y < HEIGHT; y++)); do
    row=
    for ((x = 0; x < WIDTH; x++)); do
      if ((x < 30 && y < 30)); then
        row+=$RED
      elif ((x >= 44 && x < 68 && y >= 14 && y < 98)) ||   # stem
           ((x >= 44 && x < 134 && y >= 14 && y < 38)) ||  # top bar
           ((x >= 44 && x < 110 && y >= 52 && y < 70)); then # middle bar
        row+=$INK
      else
        printf -v paper '\\%03o\\%03o\\%03o' $((255 - y * 64 / HEIGHT)) \
          $((224 + x * 31 / WIDTH)) $((160 + (x + y) * 64 / (WIDTH + HEIGHT)))
        row+=$paper
      fi
    done
    # The row is octal escape text only (no '%'), so it is safe as a format.
    # shellcheck disable=SC2059
    printf "$row"
  done
}

PaintUpright >"$work/upright.ppm"
cjpeg -quality 90 -sample 2x2,1x1,1x1 -dct int -optimize \
  -outfile "$work/upright.jpg" "$work/upright.ppm"

# ---------------------------------------------------------------------------------------
# For value v, STORE[v] turns the upright picture into the one a camera stores under that
# tag (the inverse of the display transform), DISPLAY[v] turns it back for viewing.
STORE=([1]='' [2]='-flip horizontal' [3]='-rotate 180' [4]='-flip vertical'
       [5]='-transpose' [6]='-rotate 270' [7]='-transverse' [8]='-rotate 90')
DISPLAY=([1]='' [2]='-flip horizontal' [3]='-rotate 180' [4]='-flip vertical'
         [5]='-transpose' [6]='-rotate 90' [7]='-transverse' [8]='-rotate 270')
# Byte order of the TIFF data and the number of IFD0 entries (Make, Model) before
# Orientation. This gives Orientation value offsets 30 (II, first entry), 31 (MM, first
# entry), 42/43 (second entry) and 54/55 (third entry).
ORDER=([1]=II [2]=MM [3]=II [4]=MM [5]=II [6]=II [7]=MM [8]=MM)
BEFORE=([1]=0 [2]=1 [3]=2 [4]=0 [5]=1 [6]=0 [7]=2 [8]=0)
# Whether IFD1 also gives the thumbnail's Orientation (the picture's value), as some
# cameras write it; the others hold only what every camera writes there.
THUMB_ORIENTATION=([1]=0 [2]=1 [3]=1 [4]=0 [5]=1 [6]=0 [7]=0 [8]=1)

# ---------------------------------------------------------------------------------------
# Byte builder: appends octal escape text to TIFF and counts the bytes in TIFF_LEN.
# Put16/Put32 write in the byte order held in BYTE_ORDER ("II" or "MM").
Put8() {
  local esc
  printf -v esc '\\%03o' "$(($1 & 255))"
  TIFF+=$esc
  TIFF_LEN=$((TIFF_LEN + 1))
}
Put16() {
  if [[ $BYTE_ORDER == MM ]]; then Put8 $(($1 >> 8)); Put8 "$1"
  else Put8 "$1"; Put8 $(($1 >> 8)); fi
}
Put32() {
  if [[ $BYTE_ORDER == MM ]]; then Put16 $(($1 >> 16)); Put16 "$1"
  else Put16 "$1"; Put16 $(($1 >> 16)); fi
}
PutText() {  # the characters of $1, then a zero byte, then one pad byte if the total is odd
  local i code
  for ((i = 0; i < ${#1}; i++)); do
    printf -v code '%d' "'${1:i:1}"
    Put8 "$code"
  done
  Put8 0
  if (((${#1} + 1) % 2)); then Put8 0; fi
}
# One 12-byte IFD entry: tag, type, count, value field. A SHORT fits in the value field
# and is left-justified there: its two bytes first, in the file's byte order, then two
# zero bytes. Anything longer than four bytes is stored elsewhere and the field holds its
# offset from the start of the TIFF data.
EntryShort()  { Put16 "$1"; Put16 3; Put32 1; Put16 "$2"; Put16 0; }
EntryOffset() { Put16 "$1"; Put16 "$2"; Put32 "$3"; Put32 "$4"; }

MAKE='Vellumark'
MODEL='Sample F'

# Writes the EXIF APP1 segment for value $1 of a picture stored $2 x $3 pixels, with the
# thumbnail JPEG $4, to stdout.
#
# APP1:       FF E1, length (big-endian, counts itself), "Exif" 00 00, TIFF data
# TIFF data:  0  byte order "II" or "MM", 42, offset of IFD0 (8)
#             8  IFD0: count, entries sorted by tag, offset of IFD1
#                  [Make] [Model] Orientation XResolution YResolution ResolutionUnit
#                  YCbCrPositioning ExifIFDPointer
#                Exif IFD: count, ExifVersion ComponentsConfiguration FlashpixVersion
#                  ColorSpace PixelXDimension PixelYDimension, next-IFD offset 0
#                XResolution 72/1, YResolution 72/1, [Make text], [Model text]
#                IFD1: count, entries sorted by tag, next-IFD offset 0
#                  Compression (6, JPEG) [Orientation]
#                  XResolution YResolution ResolutionUnit
#                  JPEGInterchangeFormat JPEGInterchangeFormatLength
#                XResolution 72/1, YResolution 72/1 (IFD1's), the thumbnail JPEG
BuildApp1() {
  local value=$1 storedWidth=$2 storedHeight=$3 thumb=$4
  local before=${BEFORE[$value]} thumbOrientation=${THUMB_ORIENTATION[$value]}
  local ifd0Count=$((before + 6)) exifCount=6 ifd1Count=$((6 + thumbOrientation))
  local exifIfd=$((8 + 2 + 12 * ifd0Count + 4))
  local xRes=$((exifIfd + 2 + 12 * exifCount + 4))
  local yRes=$((xRes + 8))
  local makeAt=$((yRes + 8))
  local modelAt=$((makeAt + ${#MAKE} + 1 + (${#MAKE} + 1) % 2))
  local modelEnd=$((modelAt + ${#MODEL} + 1 + (${#MODEL} + 1) % 2))
  local ifd1=$makeAt
  if ((before >= 1)); then ifd1=$modelAt; fi
  if ((before >= 2)); then ifd1=$modelEnd; fi
  local xRes1=$((ifd1 + 2 + 12 * ifd1Count + 4))
  local yRes1=$((xRes1 + 8))
  local thumbAt=$((yRes1 + 8))
  local thumbLength
  thumbLength=$(wc -c <"$thumb")
  local tiffLength=$((thumbAt + thumbLength))

  BYTE_ORDER=${ORDER[$value]}
  TIFF='' TIFF_LEN=0
  if [[ $BYTE_ORDER == MM ]]; then Put8 0x4D; Put8 0x4D; else Put8 0x49; Put8 0x49; fi
  Put16 42
  Put32 8

  Put16 "$ifd0Count"
  if ((before >= 1)); then EntryOffset 0x010F 2 $((${#MAKE} + 1)) "$makeAt"; fi
  if ((before >= 2)); then EntryOffset 0x0110 2 $((${#MODEL} + 1)) "$modelAt"; fi
  EntryShort 0x0112 "$value"
  EntryOffset 0x011A 5 1 "$xRes"
  EntryOffset 0x011B 5 1 "$yRes"
  EntryShort 0x0128 2                   # inches
  EntryShort 0x0213 1                   # chroma samples centred
  EntryOffset 0x8769 4 1 "$exifIfd"
  Put32 "$ifd1"

  Put16 "$exifCount"
  # Four UNDEFINED bytes fill the value field as they are, in either byte order.
  Put16 0x9000; Put16 7; Put32 4         # ExifVersion "0232"
  Put8 0x30; Put8 0x32; Put8 0x33; Put8 0x32
  Put16 0x9101; Put16 7; Put32 4         # ComponentsConfiguration Y Cb Cr -
  Put8 1; Put8 2; Put8 3; Put8 0
  Put16 0xA000; Put16 7; Put32 4         # FlashpixVersion "0100"
  Put8 0x30; Put8 0x31; Put8 0x30; Put8 0x30
  EntryShort 0xA001 1                   # sRGB
  EntryShort 0xA002 "$storedWidth"
  EntryShort 0xA003 "$storedHeight"
  Put32 0

  Put32 72; Put32 1
  Put32 72; Put32 1
  if ((before >= 1)); then PutText "$MAKE"; fi
  if ((before >= 2)); then PutText "$MODEL"; fi

  Put16 "$ifd1Count"
  EntryShort 0x0103 6                   # JPEG
  if ((thumbOrientation)); then EntryShort 0x0112 "$value"; fi
  EntryOffset 0x011A 5 1 "$xRes1"
  EntryOffset 0x011B 5 1 "$yRes1"
  EntryShort 0x0128 2                   # inches
  EntryOffset 0x0201 4 1 "$thumbAt"
  EntryOffset 0x0202 4 1 "$thumbLength"
  Put32 0
  Put32 72; Put32 1
  Put32 72; Put32 1

  ((TIFF_LEN + thumbLength == tiffLength)) ||
    die "TIFF data for value $value is $((TIFF_LEN + thumbLength)) bytes, not $tiffLength"
  local segmentLength=$((2 + 6 + tiffLength)) lengthEsc
  ((segmentLength <= 65535)) || die "APP1 for value $value is $segmentLength bytes, more than a segment holds"
  printf -v lengthEsc '\\%03o\\%03o' $((segmentLength >> 8)) $((segmentLength & 255))
  # shellcheck disable=SC2059
  printf "\\377\\341${lengthEsc}Exif\\000\\000$TIFF"
  cat "$thumb"
}

# Prints byte $2 (counted from 0) of file $1 as a decimal number.
ByteAt() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }

# Writes $2: the JPEG $1 with its JFIF APP0 segment replaced by the EXIF APP1 segment in
# $3, which then follows SOI directly, the one layout the program reads. With no $3, the
# JPEG without APP0, as cameras store a thumbnail.
SwapApp0ForApp1() {
  [[ $(od -An -tx1 -N 4 "$1" | tr -d ' ') == ffd8ffe0 ]] || die "$1 does not start with SOI, APP0"
  local app0Length=$(($(ByteAt "$1" 4) * 256 + $(ByteAt "$1" 5)))
  { head -c 2 "$1"; if (($# > 2)); then cat "$3"; fi; tail -c +$((2 + 2 + app0Length + 1)) "$1"; } >"$2"
}

# Prints the $4-byte number at file offset $2 of $1, read in the byte order $3 (II or MM).
Number() {
  local file=$1 offset=$2 order=$3 length=$4 i byte n=0
  for ((i = 0; i < length; i++)); do
    if [[ $order == MM ]]; then byte=$(ByteAt "$file" $((offset + i)))
    else byte=$(ByteAt "$file" $((offset + length - 1 - i))); fi
    n=$((n * 256 + byte))
  done
  echo "$n"
}

# ---------------------------------------------------------------------------------------
mkdir -p "$outFolder/no-exif" "$outFolder/trip/day-2"

for value in 1 2 3 4 5 6 7 8; do
  # shellcheck disable=SC2086  # the transform is two words or none
  jpegtran -perfect -copy none -optimize ${STORE[$value]} \
    -outfile "$work/stored-$value.jpg" "$work/upright.jpg"
  # The thumbnail: the stored pixels at half size, so as sideways or mirrored as the
  # picture, in baseline JPEG with the standard Huffman tables and no APP0, as cameras
  # write it: 80 x 56 or 56 x 80, and 56 is no multiple of the 16-pixel MCU.
  djpeg -scale 1/2 -pnm -outfile "$work/thumb-$value.ppm" "$work/stored-$value.jpg"
  cjpeg -quality 75 -sample 2x2,1x1,1x1 -dct int \
    -outfile "$work/thumb-jfif-$value.jpg" "$work/thumb-$value.ppm"
  SwapApp0ForApp1 "$work/thumb-jfif-$value.jpg" "$work/thumb-$value.jpg"
  if ((value >= 5)); then
    BuildApp1 "$value" "$HEIGHT" "$WIDTH" "$work/thumb-$value.jpg" >"$work/app1-$value.bin"
  else
    BuildApp1 "$value" "$WIDTH" "$HEIGHT" "$work/thumb-$value.jpg" >"$work/app1-$value.bin"
  fi
  SwapApp0ForApp1 "$work/stored-$value.jpg" "$outFolder/orientation-$value.jpg" \
    "$work/app1-$value.bin"
done

cp "$work/upright.jpg" "$outFolder/no-exif/no-exif.jpg"
cp "$outFolder/orientation-6.jpg" "$outFolder/trip/day-2/harbour.jpg"
cp "$outFolder/orientation-8.jpg" "$outFolder/trip/day-2/lighthouse.jpg"

# ---------------------------------------------------------------------------------------
# Proof. The Orientation value lies at file offset 12 (start of the TIFF data) + 8 (IFD0)
# + 2 (count) + 12 per entry before it + 8 (value field), one more in "MM" files where
# the low-order byte comes second.
upright=$(djpeg -pnm "$work/upright.jpg" | cksum)
for value in 1 2 3 4 5 6 7 8; do
  file=$outFolder/orientation-$value.jpg
  offset=$((30 + 12 * ${BEFORE[$value]}))
  if [[ ${ORDER[$value]} == MM ]]; then offset=$((offset + 1)); fi
  [[ $(ByteAt "$file" "$offset") == "$value" ]] ||
    die "$file: byte $offset is not the Orientation value $value"
  # shellcheck disable=SC2086
  jpegtran -perfect ${DISPLAY[$value]} -outfile "$work/shown-$value.jpg" "$file"
  [[ $(djpeg -pnm "$work/shown-$value.jpg" | cksum) == "$upright" ]] ||
    die "$file: turned by '${DISPLAY[$value]}' it does not show the upright picture"

  # IFD1, reached by IFD0's link, gives the thumbnail's offset and length (its last two
  # entries), which lie inside APP1 and hold exactly the thumbnail made for the file, of
  # the picture's stored shape at half size.
  ifd0Count=$(Number "$file" 20 "${ORDER[$value]}" 2)
  ifd1=$(Number "$file" $((22 + 12 * ifd0Count)) "${ORDER[$value]}" 4)
  ifd1Count=$(Number "$file" $((12 + ifd1)) "${ORDER[$value]}" 2)
  lastEntry=$((12 + ifd1 + 2 + 12 * (ifd1Count - 1)))
  [[ $(Number "$file" $((lastEntry - 12)) "${ORDER[$value]}" 2) == 513 &&
     $(Number "$file" "$lastEntry" "${ORDER[$value]}" 2) == 514 ]] ||
    die "$file: IFD1 does not end with JPEGInterchangeFormat and its length"
  thumbAt=$(Number "$file" $((lastEntry - 12 + 8)) "${ORDER[$value]}" 4)
  thumbLength=$(Number "$file" $((lastEntry + 8)) "${ORDER[$value]}" 4)
  app1End=$((4 + $(ByteAt "$file" 4) * 256 + $(ByteAt "$file" 5)))
  ((12 + thumbAt + thumbLength <= app1End)) || die "$file: the thumbnail runs past APP1"
  tail -c +$((12 + thumbAt + 1)) "$file" | head -c "$thumbLength" >"$work/found-$value.jpg"
  [[ $(cksum <"$work/found-$value.jpg") == $(cksum <"$work/thumb-$value.jpg") ]] ||
    die "$file: IFD1 does not point at its thumbnail"
  if ((value >= 5)); then shape="$((HEIGHT / 2)) $((WIDTH / 2))"; else shape="$((WIDTH / 2)) $((HEIGHT / 2))"; fi
  [[ $(djpeg -pnm "$work/found-$value.jpg" | head -c 20 | head -n 2 | tail -n 1) == "$shape" ]] ||
    die "$file: the thumbnail is not $shape pixels"
done
[[ $(djpeg -pnm "$outFolder/no-exif/no-exif.jpg" | cksum) == "$upright" ]] ||
  die "no-exif.jpg does not show the upright picture"
