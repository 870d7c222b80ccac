// The larger preview a camera keeps in its maker note (Nikon, Casio, Pentax,
// Sigma, Sony Ericsson, Olympus, Samsung, Minolta, Sony), besides the IFD1
// thumbnail: where it lies and where the numbers that lead to it are
// stored. Byte layout only: the caller turns the preview and writes the
// changed TIFF data back into its file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "thumbnail.h"

// One preview a maker note points at. All offsets count from the TIFF
// data's first byte ("II" or "MM") of the EXIF segment.
struct PreviewPlace {
    bool bigEndian;                  // the byte order of the stored numbers (a maker note may have its own)
    uint32_t startFieldTiffOffset;   // the stored 32-bit start (or an inline entry's value offset)
    ThumbnailField length;           // the stored length (or an inline entry's count)
    uint32_t baseTiffOffset;         // what the stored start counts from: 0 for most layouts,
                                     // a Nikon note's own TIFF header, ...
    uint64_t previewTiffOffset;      // the preview's first byte: base + stored start; at or past the
                                     // data's end when the preview lies after the picture
    uint32_t previewLength;          // its bytes, as stored
    ThumbnailField width;            // its stored width and height, where the layout keeps them
    ThumbnailField height;
    bool firstByteZero;              // the layout stores 00 in place of the preview's first FF
};

// The most previews one file's maker note is taken to hold.
const int MAX_PREVIEWS = 4;

// Finds the previews of the maker note in the `tiffLength` bytes of TIFF
// data at `tiff`: IFD0, its Exif IFD, the MakerNote entry (0x927C) there and,
// by its header or the Make, the layout, and in it each preview pointer whose
// start and length fields lie whole inside the data. Fills up to
// MAX_PREVIEWS places and returns their count (0 when the maker note is
// unknown or holds none). A preview inside the data must lie whole inside
// it, apart from every IFD the walk met, and be a JPEG (SOI through EOI, as
// the picture-end walk finds it); one past the data's end is only located:
// the caller checks it in the file. Only reads; every count, offset and
// length is checked before it is used.
int FindMakerNotePreviews(const unsigned char* tiff, uint32_t tiffLength, PreviewPlace* places);
