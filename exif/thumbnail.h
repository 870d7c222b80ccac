// The EXIF thumbnail: the small JPEG that IFD1 points at inside the TIFF
// data, found, overwritten in place by a turned one with IFD1's fields made
// to match, or unlinked from IFD0. Byte layout only: the caller turns the
// thumbnail and writes the changed TIFF data back into its file.
#pragma once

#include <cstddef>
#include <cstdint>

// The entry types IFD1's numbers come in.
enum : uint16_t {
    TIFF_SHORT = 3,  // 16 bits, in the first two bytes of the value field
    TIFF_LONG = 4    // 32 bits, the whole value field
};

// One number of IFD1: a SHORT or LONG entry of count 1.
struct ThumbnailField {
    uint32_t entryTiffOffset;  // where its 12-byte entry starts; 0 when IFD1 has no such entry
                               // (no entry can start at 0, where the byte order mark is)
    uint16_t type;             // TIFF_SHORT or TIFF_LONG
};

// Where the thumbnail and the fields that describe it lie in the TIFF data:
// all offsets count from the TIFF data's first byte ("II" or "MM").
struct ThumbnailPlace {
    bool bigEndian;                   // "MM": the data's numbers run high-order byte first
    uint32_t linkTiffOffset;          // IFD0's 4-byte link to IFD1, right after IFD0's entries
    uint32_t thumbnailTiffOffset;     // the thumbnail's first byte (FF of its SOI), from 0x0201
    uint32_t thumbnailLength;         // its bytes, from 0x0202 (or to its EOI, see FindThumbnail)
    uint32_t paddingLength;           // the zero bytes (0 to 3) after it that end the data and count as its
                                      // room (see FindThumbnail); 0 where the data end otherwise
    ThumbnailField length;            // JPEGInterchangeFormatLength 0x0202, always present
    ThumbnailField width;             // ImageWidth 0x0100, when IFD1 has one
    ThumbnailField height;            // ImageLength 0x0101, when IFD1 has one
    ThumbnailField orientation;       // IFD1's own Orientation 0x0112, when it has one
};

// Finds the thumbnail in the `tiffLength` bytes of TIFF data at `tiff`: the
// TIFF header, IFD0's entries (all of them inside the data) and the link
// after them, then the IFD1 it names (its count and all its entries inside
// the data, and apart from IFD0), and in IFD1 the first JPEGInterchangeFormat
// (0x0201) and JPEGInterchangeFormatLength (0x0202) entries, each a SHORT or
// LONG of count 1. ImageWidth, ImageLength and Orientation entries of IFD1
// are recorded when they are a SHORT or LONG of count 1 (the first of each
// tag), and counted as absent otherwise. Returns 1 and fills *place when the
// thumbnail lies whole inside the data, apart from the TIFF header, IFD0 and
// IFD1 (so that writing it changes nothing the Orientation walk reads), is at
// least 2 bytes long and begins with FF D8 (SOI). Where 0x0201 points at an
// SOI inside the data but 0x0202 runs past their end, the thumbnail is its
// SOI through its EOI, walked as a picture's end is (picture_end.h), and
// place->thumbnailLength holds that length. Where 1 to 3 zero bytes follow
// the thumbnail up to the data's end (the padding writers such as exiftool
// put after it to give the data an even length) and no offset of IFD0,
// IFD1, or the Exif, GPS or Interop IFD points into them (a value longer
// than its value field, a sub-IFD or a next-IFD link; each of those IFDs
// that begins inside the data must lie whole inside them, or the bytes do
// not count), place->paddingLength holds their number; it is 0 otherwise.
// Returns 0 otherwise, leaving
// *place unspecified: no link, a link of 0, a link or IFD1 outside the data,
// an IFD1 without either tag, or a thumbnail out of range or not a JPEG
// (an overrunning one whose walk finds no EOI inside the data among them).
// Only reads; every count, offset and length is checked before it is used.
// Uses picture_end.h's buffer.
int FindThumbnail(const unsigned char* tiff, uint32_t tiffLength, ThumbnailPlace* place);

// Reads the frame size of the JPEG in the `length` bytes at `jpeg`: SOI,
// then segments (FF, a marker, a big-endian length of at least 2 counting
// itself, and its data, whole inside the bytes) up to the first SOFn marker
// (C0 to CF but C4, C8 and CC), whose data holds the precision, the height
// and the width. Returns 1 and sets both when the SOF segment is whole and
// both sides are at least 1; 0 when the bytes do not begin with SOI, a scan
// (SOS), a marker without a length or anything but a marker comes first, or
// a segment runs past the end. Only reads.
int JpegFrameSize(const unsigned char* jpeg, size_t length, uint32_t* width, uint32_t* height);

// Finds a thumbnail that viewers show although FindThumbnail refuses it for
// a damaged IFD1: the TIFF header, IFD0 and its link as FindThumbnail reads
// them, an IFD1 there whose count and entries lie inside the data and apart
// from IFD0, and whose first 0x0201 and 0x0202 entries (each a SHORT or
// LONG of count 1) lie before the thumbnail they name, where that
// thumbnail lies whole inside the data, apart from the TIFF header and
// IFD0, at least 2 bytes long and beginning with SOI, and IFD1's counted
// entries run into it (a count too large for the IFD, so that the
// thumbnail's bytes read as its further entries). Returns 1 and fills
// place->bigEndian, linkTiffOffset, thumbnailTiffOffset and thumbnailLength
// (the other fields are 0: only DropThumbnail may be written through such a
// place); 0 otherwise, also for every thumbnail FindThumbnail finds and for
// an IFD1 whose count runs past the data's end (no viewer reads one). Only
// reads.
int FindDamagedThumbnail(const unsigned char* tiff, uint32_t tiffLength, ThumbnailPlace* place);

// Puts the `turnedLength` bytes of `turned` (the thumbnail turned by
// jpegtran) in the place FindThumbnail found in this very `tiff` data: over
// the old thumbnail's first bytes (and its padding, where it needs it), the
// rest of its old length and padding set to 0, the
// 0x0202 field set to turnedLength, ImageWidth and ImageLength (where IFD1
// has them) set to the turned frame's size and IFD1's Orientation (where it
// has one) set to 1, each in its entry's own type; nothing else changes (the
// other half of a SHORT's value field included). Returns 0 when written; -1,
// touching nothing, when turnedLength exceeds the old length and padding, JpegFrameSize
// cannot read `turned`, or `place` does not lie inside `tiffLength` bytes.
int WriteThumbnail(unsigned char* tiff, uint32_t tiffLength, const ThumbnailPlace& place, const unsigned char* turned,
                   uint32_t turnedLength);

// Unlinks the thumbnail that FindThumbnail found in this very `tiff` data:
// sets IFD0's link to 0 (four zero bytes), so that no reader finds IFD1. The
// thumbnail's bytes and IFD1 stay where they are; nothing else changes.
void DropThumbnail(unsigned char* tiff, const ThumbnailPlace& place);

// Where the `tiffLength` bytes of TIFF data at `tiff` keep a thumbnail
// viewers find: the one FindThumbnail finds, with its padding, or else the
// one a damaged IFD1 names (FindDamagedThumbnail). Returns 1 with *start
// and *length set and, where `turnableLength` is given, that set to the
// length of one FindThumbnail found (0 for a damaged one); 0 when there is
// none. Only reads.
int ThumbnailSpan(const unsigned char* tiff, uint32_t tiffLength, uint64_t* start, uint64_t* length,
                  uint64_t* turnableLength = nullptr);

// The most TIFF data an EXIF APP1 holds: its length field (at most 65535)
// counts itself (2) and "Exif\0\0" (6) too.
const uint32_t MAX_EXIF_TIFF_LENGTH = 65535 - 8;

// Whether the thumbnail FindThumbnail found in `tiffLength` bytes of TIFF
// data can be given room for `newLength` bytes by growing the data at its
// end: it is the last thing in them (it and its padding end where they end,
// so nothing else moves) and the data, grown by what newLength needs beyond
// the thumbnail and its padding, stay within MAX_EXIF_TIFF_LENGTH. Returns 1
// or 0; only looks at the numbers.
int ThumbnailCanGrow(const ThumbnailPlace& place, uint32_t tiffLength, uint32_t newLength);
