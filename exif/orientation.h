// The EXIF Orientation reader: finds tag 0x0112 in IFD0 of an APP1 segment
// that follows the SOI marker directly, and records where its byte lies so
// that the rotated copy can be patched in that one byte.
#pragma once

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
extern int32_t OrientationValueOffset;    // file offset of the value's byte; valid after a result of 2 to 8

// Opens `path`, reads it strictly forwards and never past its APP1 segment,
// and returns the Orientation value (0 to 8, a stored 0 included) or one of
// the codes above. Prints "<path>: can't open <reason>\n" only when the file
// cannot be opened (then ORIENTATION_NOT_FOUND). Closes the file before it
// returns; sets OrientationValueOffset.
int ReadOrientation(const char* path);

// The next byte of the file ReadOrientation has open (0 to 255), or
// READ_END_OF_FILE at its end or on a read error.
int ReadByte();

// Two bytes read with ReadByte, the first as the high-order one; or
// READ_END_OF_FILE when either is missing.
int ReadBigEndian16();
