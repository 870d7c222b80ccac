// The EXIF Orientation reader: finds tag 0x0112 in IFD0 of an APP1 segment
// that follows the SOI marker directly, and records where its byte lies so
// that the rotated copy can be patched in that one byte; and finds the same
// entry in the TIFF data of a copy, wherever jpegtran put its APP1 segment.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of ReadOrientation besides the stored value 0 to 8.
enum {
    ORIENTATION_NOT_FOUND = -1,     // no readable Orientation entry (or the file did not open)
    ORIENTATION_OUT_OF_RANGE = -2,  // the stored value is 9 to 255
    ORIENTATION_TRUNCATED = -3      // the file ends inside the bytes the reader reads
};

// A value ReadByte gives instead of a byte when the file has no more.
enum { READ_END_OF_FILE = -1 };

extern unsigned char ExifSegment[65536];  // TIFF data of the last APP1 read (at most 65527 bytes)
extern uint32_t ExifTiffLength;           // bytes of TIFF data in ExifSegment: the whole of the last
                                          // ReadOrientation's, 0 when it did not read them all
extern int32_t OrientationValueOffset;    // file offset of the value's byte; valid after a result of 2 to 8

// Opens `path`, reads it strictly forwards and never past its APP1 segment,
// and returns the Orientation value (0 to 8, a stored 0 included) or one of
// the codes above. Prints "<path>: can't open <reason>\n" only when the file
// cannot be opened (then ORIENTATION_NOT_FOUND). Closes the file before it
// returns; sets OrientationValueOffset and ExifTiffLength. The TIFF data
// is examined by FindOrientationInTiff.
int ReadOrientation(const char* path);

// Walks the `tiffLength` bytes of TIFF data at `tiff` (what follows
// "Exif\0\0"): the header ("II" 2A 00 or "MM" 00 2A and the IFD0 offset),
// IFD0's entry count, then its entries in order up to the first Orientation
// entry, each examined only when it lies wholly inside the data (IFD0 may
// begin inside the header). The value is the first two bytes of the entry's
// value field in the data's byte order; its type and count are not looked at.
// Returns the value 0 to 8, ORIENTATION_OUT_OF_RANGE for 9 to 255, or
// ORIENTATION_NOT_FOUND (fewer than 12 bytes, a bad header, IFD0 or the
// entries before the tag outside the data, no such tag, or a value whose
// high-order byte is not 0). With a value or ORIENTATION_OUT_OF_RANGE, sets
// *valueTiffOffset to the TIFF offset of the value's byte; with
// ORIENTATION_NOT_FOUND, leaves it as it was.
int FindOrientationInTiff(const unsigned char* tiff, uint32_t tiffLength, uint32_t* valueTiffOffset);

// Finds the EXIF data in the first `headLength` bytes of a file jpegtran
// wrote: SOI, then any number of APPn segments (FF E0 to FF EF, each with a
// length of at least 2 and whole inside the head) up to the first APP1 whose
// data begins "Exif\0\0". For CMYK and YCCK pictures jpegtran writes an
// Adobe APP14 of its own ahead of the markers it copies, so the EXIF data
// lies further on in the copy than in the input; any other APPn ahead of it
// (a JFIF APP0, an XMP APP1) is passed over the same way. Returns 1 when
// that APP1 lies whole inside the head, setting *tiffFileOffset to the file
// offset of its TIFF data and *tiffLength to the segment's length less 8.
// Returns 0 when any other marker comes first, a length is below 2, or the
// head ends before the EXIF segment does; sets nothing then.
int FindExifInHead(const unsigned char* head, size_t headLength, uint32_t* tiffFileOffset, uint32_t* tiffLength);

// The next byte of the file ReadOrientation has open (0 to 255), or
// READ_END_OF_FILE at its end or on a read error.
int ReadByte();

// Two bytes read with ReadByte, the first as the high-order one; or
// READ_END_OF_FILE when either is missing.
int ReadBigEndian16();
