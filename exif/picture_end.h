// Where a JPEG picture ends: its segments from SOI and the entropy-coded data
// of every scan walked to the first EOI after them, so that whatever a file
// holds after the picture (MPF images, a video, a maker's trailer) can be
// told apart from the picture jpegtran writes anew.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to `length` bytes of the file at `offset` into `buffer`; returns
// the count read (it may be less than asked for), 0 at the end of the file,
// or -1 on a read error. The walk below reads only through it.
typedef long (*ReadAtFunction)(void* context, uint64_t offset, unsigned char* buffer, size_t length);

// What FindPictureEnd learns of a picture.
struct PictureLayout {
    uint64_t pictureLength;     // bytes from SOI through EOI
    uint64_t mpfSegmentOffset;  // file offset of the marker (its last FF) of the first APP2 "MPF\0" segment before the first SOS; 0 when none
    uint32_t mpfSegmentLength;  // that segment's length field (2 to 65535: itself and what follows it, not the marker)
};

// Results of FindPictureEnd.
enum {
    PICTURE_END_FOUND = 1,       // `layout` is filled
    PICTURE_END_NOT_FOUND = 0,   // the file does not begin with SOI, holds no scan, breaks the marker
                                 // layout, or ends before an EOI: a damaged picture or no JPEG
    PICTURE_END_READ_ERROR = -1  // `read` returned -1 (or more bytes than asked for)
};

// Walks the file from offset 0: SOI; each marker, after any number of FF
// fill bytes, either standalone (TEM, RST0-7) or a segment whose length
// field (at least 2) is skipped over without reading the bytes it covers;
// after each SOS segment the entropy-coded data, in which stuffed FF 00,
// RST0-7 and fill bytes stay part of the data and any other marker ends the
// scan. The first EOI after at least one scan ends the picture, whatever
// follows it. The file is read forwards in chunks of up to 64 KiB into one
// buffer of the module (so not reentrant), each byte at most once, never
// past the chunk that holds EOI, and the bytes a segment covers are skipped
// by offset. Writes `layout` only when the result is PICTURE_END_FOUND;
// prints nothing.
int FindPictureEnd(ReadAtFunction read, void* context, PictureLayout* layout);

// The same walk over a JPEG held in memory, the `length` bytes at `bytes`
// (a thumbnail inside EXIF data): returns the length of the stream from its
// SOI through the first EOI after a scan, or 0 when the walk finds none
// before the bytes end. Uses the module's buffer as FindPictureEnd does.
uint64_t JpegLengthInBytes(const unsigned char* bytes, size_t length);
