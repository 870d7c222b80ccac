// The larger preview a camera keeps in its maker note (Nikon, Casio, Pentax,
// Sigma, Sony Ericsson, Olympus, Samsung, Minolta, Sony), besides the IFD1
// thumbnail: where it lies and where the numbers that lead to it are
// stored. Byte layout only: the caller turns the preview and writes the
// changed TIFF data back into its file.
#pragma once

#include <cstddef>
#include <cstdint>

// One number a maker note stores about its preview: an entry's value field
// (or a part of it: PreviewImageSize keeps width and height as two SHORTs in
// one field), an inline entry's count, or a field of a binary note. Stored
// in the place's byte order.
struct PreviewNumber {
    uint32_t tiffOffset;  // its first byte; 0 when the layout keeps no such number
                          // (no number can start at 0, where the byte order mark is)
    uint32_t size;        // 2 or 4 bytes
};

// One preview a maker note points at. All offsets count from the TIFF
// data's first byte ("II" or "MM") of the EXIF segment.
struct PreviewPlace {
    bool bigEndian;               // the byte order of the stored numbers (a maker note may have its own)
    PreviewNumber start;          // the stored start; for an inline entry (the preview is the entry's
                                  // value) its value offset field
    PreviewNumber length;         // the stored length; for an inline entry its count field
    uint32_t baseTiffOffset;      // what the stored start counts from: 0 for most layouts, a Nikon
                                  // note's own TIFF header, an Olympus note's first byte, ...
    uint64_t previewTiffOffset;   // the preview's first byte: base + stored start; at or past the
                                  // data's end when the preview lies after the picture
    uint32_t previewLength;       // its bytes, as stored
    uint32_t roomLength;          // previewLength and the zero bytes after it that nothing the walk
                                  // knows claims (see FindMakerNotePreviews); previewLength for one
                                  // past the data's end
    PreviewNumber width;          // its stored width and height, where the layout keeps them
    PreviewNumber height;
    bool firstByteZero;           // the layout stores 00 in place of the preview's first FF
    int aliasOf;                  // the index of an earlier place that leads to the very same bytes
                                  // (the same first byte and length), whose numbers this one repeats;
                                  // -1 for none
    bool overlapsAnother;         // shares bytes with an earlier place in any other way: its numbers
                                  // must not be written, nor its bytes, and it stays as it was
};

// The zero bytes before a byte nothing the program knows of claims that
// stay that byte's: a field of a structure it does not know may begin with
// zeros (a big-endian count, a video box's length), and 16 cover any field.
const uint32_t UNCLAIMED_ZEROS_KEPT = 16;

// The most previews one file's maker note is taken to hold.
const int MAX_PREVIEWS = 4;

// Finds the previews of the maker note in the `tiffLength` bytes of TIFF
// data at `tiff`: IFD0 (its Make), its Exif IFD, the MakerNote entry
// (0x927C) there and, by its header or the Make, the layout, and in it each
// preview pointer whose start and length fields lie whole inside the data.
// Fills up to MAX_PREVIEWS places and returns their count (0 when the maker
// note is unknown or holds none). A preview that begins inside the data must
// lie whole inside it, apart from the TIFF header, every IFD the walk met,
// its own numbers and those of the other previews, and be a JPEG (SOI
// through EOI within its stored length, as the picture-end walk finds it);
// one at or past the data's end is only located: the caller checks it in the
// file. A place whose bytes are an earlier place's (an Olympus note's
// 0x0088/0x0089 and 0x1036/0x1037, Casio's 0x0004/0x0003 and its inline
// 0x2000) is handed on as its alias; one that shares bytes with an earlier
// place in any other way is handed on marked overlapsAnother. A preview
// inside the data gets its room: the zero bytes after its stored length,
// inside the maker note, up to the first byte that is not zero or that an
// IFD the walk met, a value an entry of one names (at its offset from the
// data's header or from any base a preview counts from), an offset such an
// entry holds, a preview's number, another preview or the IFD1 thumbnail
// claims; a turn that left a shorter preview zeroed the rest of its space,
// and the next turn may need it again. Only
// reads; every count, offset and length is checked before it is used. Uses
// picture_end.h's buffer.
int FindMakerNotePreviews(const unsigned char* tiff, uint32_t tiffLength, PreviewPlace* places);

// Whether one of the numbers of `place` (those its layout keeps) shares a
// byte with [start, start + length).
bool PreviewNumbersIn(const PreviewPlace& place, uint64_t start, uint64_t length);

// Reads the number `number` of `place` in `tiff`, whose bytes the finder
// showed to lie inside the data.
uint32_t ReadPreviewNumber(const unsigned char* tiff, const PreviewPlace& place, const PreviewNumber& number);

// Sets the number `number` of `place` in `tiff` to `value` in its own width
// (2 or 4 bytes) and the place's byte order; a number the layout does not
// keep (tiffOffset 0) is not written. The caller has shown that its bytes
// lie inside the data and that `value` fits its width.
void WritePreviewNumber(unsigned char* tiff, const PreviewPlace& place, const PreviewNumber& number, uint32_t value);

// Puts the `turnedLength` bytes of `turned` (the preview turned by jpegtran)
// in the place FindMakerNotePreviews found inside this very `tiff` data: over
// the old preview's first bytes, the rest of its old length set to 0, the
// stored length set to turnedLength and the stored width and height (where
// the layout keeps them) to the turned frame's size; nothing else changes.
// Returns 0 when written; -1, touching nothing, when the preview does not
// lie inside `tiffLength` bytes, turnedLength exceeds its room (whose bytes
// past the stored length the finder saw to be zero) or is
// more than a 2-byte length holds, or JpegFrameSize cannot read `turned`.
int WritePreview(unsigned char* tiff, uint32_t tiffLength, const PreviewPlace& place, const unsigned char* turned,
                 uint32_t turnedLength);
