// Finds the end of a JPEG picture by walking its markers and skipping its
// entropy-coded data, through a positional reader and one fixed buffer, so
// that a file of tens of megabytes costs a forward pass of memchr calls.
#include "picture_end.h"

#include <cstring>

static const size_t CHUNK_LENGTH = 65536;
static unsigned char Chunk[CHUNK_LENGTH];  // the bytes of the file from Walk::chunkOffset on

// The walk's place in the file and what of it the chunk holds.
struct Walk {
    ReadAtFunction read;
    void* context;
    uint64_t chunkOffset;  // file offset of Chunk[0]
    size_t chunkLength;    // bytes of Chunk that hold file data
    size_t index;          // the next byte to look at is Chunk[index] (index may equal chunkLength)
};

// Marker codes, the byte after FF.
enum : unsigned {
    MARKER_TEM = 0x01,
    MARKER_RST0 = 0xD0,
    MARKER_RST7 = 0xD7,
    MARKER_SOI = 0xD8,
    MARKER_EOI = 0xD9,
    MARKER_SOS = 0xDA,
    MARKER_APP2 = 0xE2
};

static uint64_t Position(const Walk& walk)
{
    return walk.chunkOffset + walk.index;
}

// Reads the chunk anew from the walk's position. Returns the count read, 0 at
// the end of the file, or -1 on an error (a reader that claims more than it
// was asked for is one).
static long Refill(Walk* walk)
{
    walk->chunkOffset = Position(*walk);
    walk->chunkLength = 0;
    walk->index = 0;
    long count = walk->read(walk->context, walk->chunkOffset, Chunk, CHUNK_LENGTH);
    if (count < 0 || static_cast<unsigned long>(count) > CHUNK_LENGTH)
        return PICTURE_END_READ_ERROR;
    walk->chunkLength = static_cast<size_t>(count);
    return count;
}

// The next byte into `byte`. Returns 1, or 0 at the end of the file, or -1.
static int NextByte(Walk* walk, unsigned* byte)
{
    if (walk->index == walk->chunkLength) {
        long count = Refill(walk);
        if (count <= 0)
            return static_cast<int>(count);
    }
    *byte = Chunk[walk->index++];
    return 1;
}

// Moves the walk `length` bytes on without reading them; a place past the
// file's end shows as its end at the next read.
static void Skip(Walk* walk, uint32_t length)
{
    if (length <= walk->chunkLength - walk->index) {
        walk->index += length;
        return;
    }
    walk->chunkOffset = Position(*walk) + length;
    walk->chunkLength = 0;
    walk->index = 0;
}

// After a first FF: any further FF are fill bytes, and the first other byte
// is the marker code (00 for a stuffed FF in entropy-coded data). Returns 1
// with the code in `code`, 0 at the end of the file, or -1.
static int MarkerCodeAfterFf(Walk* walk, unsigned* code)
{
    int result;
    while ((result = NextByte(walk, code)) == 1 && *code == 0xFF) {
    }
    return result;
}

// Skips the entropy-coded data of a scan, from just after its SOS segment to
// the first marker that is neither a stuffed FF 00 nor RST0-7 (fill bytes
// before either stay in the data, as libjpeg reads them). Returns 1 with
// that marker's code in `code` and the walk just after it, 0 at the end of
// the file, or -1.
static int SkipEntropyData(Walk* walk, unsigned* code)
{
    for (;;) {
        if (walk->index == walk->chunkLength) {
            long count = Refill(walk);
            if (count <= 0)
                return static_cast<int>(count);
        }
        const unsigned char* from = Chunk + walk->index;
        const void* ff = memchr(from, 0xFF, walk->chunkLength - walk->index);
        if (ff == nullptr) {
            walk->index = walk->chunkLength;
            continue;
        }
        walk->index += static_cast<size_t>(static_cast<const unsigned char*>(ff) - from) + 1;
        int result = MarkerCodeAfterFf(walk, code);
        if (result != 1)
            return result;
        if (*code != 0x00 && (*code < MARKER_RST0 || *code > MARKER_RST7))
            return 1;
    }
}

// Reads `count` bytes (at most 4) into `bytes`. Returns 1, 0 at the end of
// the file, or -1.
static int ReadBytes(Walk* walk, unsigned char* bytes, int count)
{
    for (int i = 0; i < count; i++) {
        unsigned byte;
        int result = NextByte(walk, &byte);
        if (result != 1)
            return result;
        bytes[i] = static_cast<unsigned char>(byte);
    }
    return 1;
}

// A result of the byte reads above as a result of FindPictureEnd: the file's
// end is a picture without an end.
static int Failed(int readResult)
{
    return readResult < 0 ? PICTURE_END_READ_ERROR : PICTURE_END_NOT_FOUND;
}

int FindPictureEnd(ReadAtFunction read, void* context, PictureLayout* layout)
{
    Walk walk = {read, context, 0, 0, 0};
    PictureLayout found = {0, 0, 0};
    bool scanSeen = false;
    int result;

    // Offset 0: FF D8 (SOI).
    unsigned char soi[2];
    if ((result = ReadBytes(&walk, soi, 2)) != 1)
        return Failed(result);
    if (soi[0] != 0xFF || soi[1] != MARKER_SOI)
        return PICTURE_END_NOT_FOUND;

    unsigned code = 0;
    bool haveCode = false;  // the code of a marker that ended a scan, read already
    for (;;) {
        // A marker: FF, any FF fill bytes, the code.
        if (!haveCode) {
            unsigned ff;
            if ((result = NextByte(&walk, &ff)) != 1)
                return Failed(result);
            if (ff != 0xFF)
                return PICTURE_END_NOT_FOUND;
            if ((result = MarkerCodeAfterFf(&walk, &code)) != 1)
                return Failed(result);
        }
        haveCode = false;
        const uint64_t markerOffset = Position(walk) - 2;  // its last FF

        if (code == MARKER_EOI) {
            if (!scanSeen)
                return PICTURE_END_NOT_FOUND;
            found.pictureLength = Position(walk);
            *layout = found;
            return PICTURE_END_FOUND;
        }
        if (code == 0x00 || code == MARKER_SOI)
            return PICTURE_END_NOT_FOUND;
        if (code == MARKER_TEM || (code >= MARKER_RST0 && code <= MARKER_RST7))
            continue;

        // A segment: its length, big-endian, counts its own two bytes.
        unsigned char lengthField[2];
        if ((result = ReadBytes(&walk, lengthField, 2)) != 1)
            return Failed(result);
        const uint32_t segmentLength = static_cast<uint32_t>(lengthField[0]) << 8 | lengthField[1];
        if (segmentLength < 2)
            return PICTURE_END_NOT_FOUND;
        uint32_t unread = segmentLength - 2;

        // APP2 "MPF\0" before the first scan: the MPF index of the file's images.
        if (code == MARKER_APP2 && !scanSeen && found.mpfSegmentOffset == 0 && unread >= 4) {
            unsigned char identifier[4];
            if ((result = ReadBytes(&walk, identifier, 4)) != 1)
                return Failed(result);
            unread -= 4;
            if (memcmp(identifier, "MPF\0", 4) == 0) {
                found.mpfSegmentOffset = markerOffset;
                found.mpfSegmentLength = segmentLength;
            }
        }
        Skip(&walk, unread);

        if (code == MARKER_SOS) {
            scanSeen = true;
            if ((result = SkipEntropyData(&walk, &code)) != 1)
                return Failed(result);
            haveCode = true;
        }
    }
}

// Bytes in memory, read as a file.
struct HeldBytes {
    const unsigned char* bytes;
    size_t length;
};

static long ReadHeldBytes(void* context, uint64_t offset, unsigned char* buffer, size_t length)
{
    const HeldBytes* held = static_cast<const HeldBytes*>(context);
    if (offset >= held->length)
        return 0;
    size_t left = held->length - static_cast<size_t>(offset);
    size_t count = length < left ? length : left;
    memcpy(buffer, held->bytes + offset, count);
    return static_cast<long>(count);
}

uint64_t JpegLengthInBytes(const unsigned char* bytes, size_t length)
{
    HeldBytes held = {bytes, length};
    PictureLayout layout;
    if (FindPictureEnd(ReadHeldBytes, &held, &layout) != PICTURE_END_FOUND)
        return 0;
    return layout.pictureLength;
}
