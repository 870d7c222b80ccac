// Reads the EXIF Orientation value of one JPEG file. Only one layout is
// accepted, checked field by field in file order: SOI, then APP1 holding the
// Exif header and a TIFF structure whose IFD0 lies inside the segment. Also
// finds the EXIF data again in a copy jpegtran wrote, behind any APPn ahead of it.
#include "orientation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../platform/platform.h"
#include "tiff_bytes.h"

unsigned char ExifSegment[65536];
uint32_t ExifTiffLength;
int32_t OrientationValueOffset;

static FILE* OrientationFile;  // the file being read, open only during ReadOrientation

// The stream's buffer holds exactly what comes before the TIFF data, so that
// a file costs one read for those bytes and one for the TIFF data (a larger
// fread bypasses the buffer). The C library's default buffer would first
// stat the file to size itself and then read a whole block for 12 bytes; on
// a scan of upright pictures that was a third of the program's own time.
static char StreamBuffer[12];

static const uint16_t ORIENTATION_TAG = 0x0112;
static const uint32_t TIFF_DATA_FILE_OFFSET = 12;  // SOI (2) + APP1 marker (2) + length (2) + "Exif\0\0" (6)
static const uint32_t ENTRY_LENGTH = 12;           // tag (2), type (2), count (4), value field (4)

int ReadByte()
{
    int byte = getc(OrientationFile);
    return byte == EOF ? READ_END_OF_FILE : byte;
}

int ReadBigEndian16()
{
    int high = ReadByte();
    if (high == READ_END_OF_FILE)
        return READ_END_OF_FILE;
    int low = ReadByte();
    if (low == READ_END_OF_FILE)
        return READ_END_OF_FILE;
    return high * 256 + low;
}

// Reads `count` bytes with ReadByte into `bytes`, all of them before the
// caller compares any. Returns 0, or ORIENTATION_TRUNCATED.
static int ReadBytes(unsigned char* bytes, int count)
{
    for (int i = 0; i < count; i++) {
        int byte = ReadByte();
        if (byte == READ_END_OF_FILE)
            return ORIENTATION_TRUNCATED;
        bytes[i] = static_cast<unsigned char>(byte);
    }
    return 0;
}

// Everything of ReadOrientation but the open and the close.
static int ReadOpenFile()
{
    // Offset 0: FF D8 (SOI), then FF E1 (APP1): APP1 must be the first segment.
    unsigned char marker[4];
    if (ReadBytes(marker, 4) != 0)
        return ORIENTATION_TRUNCATED;
    if (marker[0] != 0xFF || marker[1] != 0xD8 || marker[2] != 0xFF || marker[3] != 0xE1)
        return ORIENTATION_NOT_FOUND;

    // Offset 4: the segment length, big-endian, counting its own two bytes.
    int segmentLength = ReadBigEndian16();
    if (segmentLength == READ_END_OF_FILE)
        return ORIENTATION_TRUNCATED;
    if (segmentLength < 8)
        return ORIENTATION_NOT_FOUND;
    uint32_t tiffLength = static_cast<uint32_t>(segmentLength) - 8;

    // Offset 6: "Exif" and two zero bytes.
    unsigned char header[6];
    if (ReadBytes(header, 6) != 0)
        return ORIENTATION_TRUNCATED;
    if (memcmp(header, "Exif\0\0", 6) != 0)
        return ORIENTATION_NOT_FOUND;
    OrientationValueOffset = static_cast<int32_t>(TIFF_DATA_FILE_OFFSET);

    // Offset 12: the TIFF data, read whole before anything in it is tested, so
    // that a segment cut short is told apart from one that lacks the tag.
    if (fread(ExifSegment, 1, tiffLength, OrientationFile) != tiffLength)
        return ORIENTATION_TRUNCATED;
    ExifTiffLength = tiffLength;

    uint32_t valueTiffOffset;
    int result = FindOrientationInTiff(ExifSegment, tiffLength, &valueTiffOffset);
    if (result != ORIENTATION_NOT_FOUND)
        OrientationValueOffset += static_cast<int32_t>(valueTiffOffset);
    return result;
}

int FindOrientationInTiff(const unsigned char* tiff, uint32_t tiffLength, uint32_t* valueTiffOffset)
{
    // The TIFF header (8 bytes), then at least one whole entry's worth.
    bool bigEndian;
    uint32_t ifdOffset;
    if (tiffLength < 12 || ReadTiffHeader(tiff, tiffLength, &bigEndian, &ifdOffset) == 0)
        return ORIENTATION_NOT_FOUND;

    // IFD0: the entry count K, then K entries of 12 bytes. Only entries that
    // lie wholly inside the TIFF data are examined; the offset may point into
    // the TIFF header itself.
    if (ifdOffset > tiffLength - 2)
        return ORIENTATION_NOT_FOUND;
    uint32_t entryCount = TiffRead16(tiff, ifdOffset, bigEndian);
    uint32_t lastEntryOffset = tiffLength - ENTRY_LENGTH;
    for (uint32_t entryOffset = ifdOffset + 2; entryCount > 0; entryCount--, entryOffset += ENTRY_LENGTH) {
        if (entryOffset > lastEntryOffset)
            return ORIENTATION_NOT_FOUND;
        if (TiffRead16(tiff, entryOffset, bigEndian) != ORIENTATION_TAG)
            continue;

        // The value is the first two bytes of the value field (entry offset 8)
        // in the file's byte order; type and count are not looked at.
        uint32_t valueOffset = entryOffset + (bigEndian ? 9 : 8);
        uint32_t highOffset = entryOffset + (bigEndian ? 8 : 9);
        if (tiff[highOffset] != 0)
            return ORIENTATION_NOT_FOUND;
        *valueTiffOffset = valueOffset;
        int value = tiff[valueOffset];
        return value <= 8 ? value : ORIENTATION_OUT_OF_RANGE;
    }
    return ORIENTATION_NOT_FOUND;
}

int FindExifInHead(const unsigned char* head, size_t headLength, uint32_t* tiffFileOffset, uint32_t* tiffLength)
{
    // Offset 0: FF D8 (SOI).
    if (headLength < 2 || head[0] != 0xFF || head[1] != 0xD8)
        return 0;

    // Then segments of FF En, a big-endian length L counting its own two
    // bytes, and L - 2 bytes of data; the EXIF APP1's data opens with
    // "Exif\0\0" and the TIFF data follows. Every segment passed over must be
    // whole too, or the marker after it could not be read.
    size_t offset = 2;
    for (;;) {
        if (headLength - offset < 4)
            return 0;
        unsigned char marker = head[offset + 1];
        if (head[offset] != 0xFF || marker < 0xE0 || marker > 0xEF)
            return 0;
        size_t segmentLength = static_cast<size_t>(head[offset + 2]) << 8 | head[offset + 3];
        if (segmentLength < 2 || segmentLength > headLength - offset - 2)
            return 0;
        if (marker == 0xE1 && segmentLength >= 8 && memcmp(head + offset + 4, "Exif\0\0", 6) == 0) {
            // Only a head beyond 4 GiB could hold an offset that does not fit.
            if (offset > UINT32_MAX - 10)
                return 0;
            *tiffFileOffset = static_cast<uint32_t>(offset + 10);
            *tiffLength = static_cast<uint32_t>(segmentLength - 8);
            return 1;
        }
        offset += 2 + segmentLength;
    }
}

int ReadOrientation(const char* path)
{
    ExifTiffLength = 0;
    OrientationFile = OpenToRead(path);
    if (OrientationFile == nullptr) {
        printf("%s: can't open %s\n", Printable(path), strerror(errno));
        return ORIENTATION_NOT_FOUND;
    }
    (void)setvbuf(OrientationFile, StreamBuffer, _IOFBF, sizeof StreamBuffer);
    int result = ReadOpenFile();
    // Opened for reading only: a failed close loses nothing.
    (void)fclose(OrientationFile);
    OrientationFile = nullptr;
    return result;
}
