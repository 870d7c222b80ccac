// Reads the EXIF Orientation value of one JPEG file. Only one layout is
// accepted, checked field by field in file order: SOI, then APP1 holding the
// Exif header and a TIFF structure whose IFD0 lies inside the segment.
#include "orientation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../platform/platform.h"

unsigned char ExifSegment[65536];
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

// A 16-bit number at `tiffOffset` of the TIFF data in its own byte order,
// never the host's. The caller has shown that both bytes lie in the data.
static uint32_t Read16(uint32_t tiffOffset, bool bigEndian)
{
    uint32_t first = ExifSegment[tiffOffset];
    uint32_t second = ExifSegment[tiffOffset + 1];
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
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
    if (tiffLength < 12)
        return ORIENTATION_NOT_FOUND;

    // TIFF offset 0: "II" 2A 00 (little-endian) or "MM" 00 2A (big-endian),
    // then the offset of IFD0 in four bytes whose upper 16 bits must be 0.
    bool bigEndian;
    if (ExifSegment[0] == 'I' && ExifSegment[1] == 'I' && ExifSegment[2] == 0x2A && ExifSegment[3] == 0)
        bigEndian = false;
    else if (ExifSegment[0] == 'M' && ExifSegment[1] == 'M' && ExifSegment[2] == 0 && ExifSegment[3] == 0x2A)
        bigEndian = true;
    else
        return ORIENTATION_NOT_FOUND;
    if (Read16(bigEndian ? 4 : 6, bigEndian) != 0)
        return ORIENTATION_NOT_FOUND;
    uint32_t ifdOffset = Read16(bigEndian ? 6 : 4, bigEndian);

    // IFD0: the entry count K, then K entries of 12 bytes. Only entries that
    // lie wholly inside the TIFF data are examined; the offset may point into
    // the TIFF header itself.
    if (ifdOffset > tiffLength - 2)
        return ORIENTATION_NOT_FOUND;
    uint32_t entryCount = Read16(ifdOffset, bigEndian);
    uint32_t lastEntryOffset = tiffLength - ENTRY_LENGTH;
    for (uint32_t entryOffset = ifdOffset + 2; entryCount > 0; entryCount--, entryOffset += ENTRY_LENGTH) {
        if (entryOffset > lastEntryOffset)
            return ORIENTATION_NOT_FOUND;
        if (Read16(entryOffset, bigEndian) != ORIENTATION_TAG)
            continue;

        // The value is the first two bytes of the value field (entry offset 8)
        // in the file's byte order; type and count are not looked at.
        uint32_t valueOffset = entryOffset + (bigEndian ? 9 : 8);
        uint32_t highOffset = entryOffset + (bigEndian ? 8 : 9);
        if (ExifSegment[highOffset] != 0)
            return ORIENTATION_NOT_FOUND;
        OrientationValueOffset += static_cast<int32_t>(valueOffset);
        int value = ExifSegment[valueOffset];
        return value <= 8 ? value : ORIENTATION_OUT_OF_RANGE;
    }
    return ORIENTATION_NOT_FOUND;
}

int ReadOrientation(const char* path)
{
    OrientationFile = OpenToRead(path);
    if (OrientationFile == nullptr) {
        printf("%s: can't open %s\n", Printable(path).c_str(), strerror(errno));
        return ORIENTATION_NOT_FOUND;
    }
    (void)setvbuf(OrientationFile, StreamBuffer, _IOFBF, sizeof StreamBuffer);
    int result = ReadOpenFile();
    // Opened for reading only: a failed close loses nothing.
    (void)fclose(OrientationFile);
    OrientationFile = nullptr;
    return result;
}
