// Finds the EXIF thumbnail through IFD0's link and IFD1's entries, with every
// count, offset and length shown to lie inside the TIFF data before it is
// used; reads a JPEG's frame size; writes a turned thumbnail or the unlink.
#include "thumbnail.h"

#include <cstring>

#include "picture_end.h"
#include "tiff_bytes.h"

static const uint16_t TAG_IMAGE_WIDTH = 0x0100;
static const uint16_t TAG_IMAGE_LENGTH = 0x0101;
static const uint16_t TAG_ORIENTATION = 0x0112;
static const uint16_t TAG_JPEG_INTERCHANGE_FORMAT = 0x0201;
static const uint16_t TAG_JPEG_INTERCHANGE_FORMAT_LENGTH = 0x0202;
static const uint32_t TIFF_HEADER_LENGTH = 8;  // byte order (2), 42 (2), IFD0 offset (4)
static const uint32_t ENTRY_LENGTH = 12;        // tag (2), type (2), count (4), value field (4)

// Whether the byte ranges [aStart, aStart + aLength) and [bStart, bStart +
// bLength) share a byte. Both ranges have been shown to lie inside the data,
// so neither sum overflows.
static bool Overlaps(uint32_t aStart, uint32_t aLength, uint32_t bStart, uint32_t bLength)
{
    return aStart < bStart + bLength && bStart < aStart + aLength;
}

// An entry at `entryOffset` (whole inside the data): tag (2), type (2),
// count (4), value field (4). A SHORT holds its number in the value field's
// first two bytes, a LONG in all four. Returns 1 and sets the outputs when it
// is a SHORT or LONG of count 1; 0 otherwise.
static int ReadNumberEntry(const unsigned char* tiff, uint32_t entryOffset, bool bigEndian, uint16_t* type,
                           uint32_t* value)
{
    uint32_t entryType = TiffRead16(tiff, entryOffset + 2, bigEndian);
    if (TiffRead32(tiff, entryOffset + 4, bigEndian) != 1)
        return 0;
    if (entryType == TIFF_SHORT)
        *value = TiffRead16(tiff, entryOffset + 8, bigEndian);
    else if (entryType == TIFF_LONG)
        *value = TiffRead32(tiff, entryOffset + 8, bigEndian);
    else
        return 0;
    *type = static_cast<uint16_t>(entryType);
    return 1;
}

// Keeps an optional number of IFD1 found at field->entryTiffOffset when its
// entry is usable, and forgets it otherwise.
static void CheckOptionalField(const unsigned char* tiff, bool bigEndian, ThumbnailField* field)
{
    uint32_t ignored;
    if (field->entryTiffOffset != 0
        && ReadNumberEntry(tiff, field->entryTiffOffset, bigEndian, &field->type, &ignored) == 0)
        field->entryTiffOffset = 0;
}

int FindThumbnail(const unsigned char* tiff, uint32_t tiffLength, ThumbnailPlace* place)
{
    bool bigEndian;
    uint32_t ifd0Offset;
    if (ReadTiffHeader(tiff, tiffLength, &bigEndian, &ifd0Offset) == 0)
        return 0;

    // IFD0: the entry count K0, K0 entries of 12 bytes, then the 4-byte link
    // to IFD1, all inside the data (K0 * 12 + 4 is at most 786424).
    if (ifd0Offset > tiffLength - 2)
        return 0;
    uint32_t ifd0EntryCount = TiffRead16(tiff, ifd0Offset, bigEndian);
    uint32_t ifd0EntriesOffset = ifd0Offset + 2;
    if (ifd0EntryCount * ENTRY_LENGTH + 4 > tiffLength - ifd0EntriesOffset)
        return 0;
    uint32_t linkOffset = ifd0EntriesOffset + ifd0EntryCount * ENTRY_LENGTH;
    uint32_t ifd0Length = linkOffset + 4 - ifd0Offset;

    // IFD1: its entry count K1 and K1 entries, inside the data and not
    // sharing a byte with IFD0 (a link back into IFD0 would have its
    // entries, the Orientation among them, rewritten as the thumbnail's).
    uint32_t ifd1Offset = TiffRead32(tiff, linkOffset, bigEndian);
    if (ifd1Offset == 0 || ifd1Offset > tiffLength - 2)
        return 0;
    uint32_t ifd1EntryCount = TiffRead16(tiff, ifd1Offset, bigEndian);
    uint32_t ifd1EntriesOffset = ifd1Offset + 2;
    if (ifd1EntryCount * ENTRY_LENGTH > tiffLength - ifd1EntriesOffset)
        return 0;
    uint32_t ifd1Length = 2 + ifd1EntryCount * ENTRY_LENGTH;
    if (Overlaps(ifd0Offset, ifd0Length, ifd1Offset, ifd1Length))
        return 0;

    // IFD1's entries: the first of each tag decides.
    ThumbnailField start = {0, 0};
    ThumbnailField length = {0, 0};
    ThumbnailField width = {0, 0};
    ThumbnailField height = {0, 0};
    ThumbnailField orientation = {0, 0};
    for (uint32_t i = 0; i < ifd1EntryCount; i++) {
        uint32_t entryOffset = ifd1EntriesOffset + i * ENTRY_LENGTH;
        ThumbnailField* field;
        switch (TiffRead16(tiff, entryOffset, bigEndian)) {
        case TAG_JPEG_INTERCHANGE_FORMAT: field = &start; break;
        case TAG_JPEG_INTERCHANGE_FORMAT_LENGTH: field = &length; break;
        case TAG_IMAGE_WIDTH: field = &width; break;
        case TAG_IMAGE_LENGTH: field = &height; break;
        case TAG_ORIENTATION: field = &orientation; break;
        default: continue;
        }
        if (field->entryTiffOffset == 0)
            field->entryTiffOffset = entryOffset;
    }
    CheckOptionalField(tiff, bigEndian, &width);
    CheckOptionalField(tiff, bigEndian, &height);
    CheckOptionalField(tiff, bigEndian, &orientation);

    // The thumbnail: where 0x0201 says, as long as 0x0202 says (or to its
    // EOI where that runs past the data's end), whole inside the data, clear of the TIFF header (its IFD0 offset may read FF D8)
    // and of both IFDs, and opening with SOI.
    if (start.entryTiffOffset == 0 || length.entryTiffOffset == 0)
        return 0;
    uint32_t thumbnailOffset;
    uint32_t thumbnailLength;
    if (ReadNumberEntry(tiff, start.entryTiffOffset, bigEndian, &start.type, &thumbnailOffset) == 0
        || ReadNumberEntry(tiff, length.entryTiffOffset, bigEndian, &length.type, &thumbnailLength) == 0)
        return 0;
    if (thumbnailLength < 2 || thumbnailOffset > tiffLength - 2)
        return 0;
    // A length that runs past the data's end while an SOI lies inside it:
    // viewers decode the thumbnail to its EOI, and so it ends there.
    if (thumbnailLength > tiffLength - thumbnailOffset) {
        if (tiff[thumbnailOffset] != 0xFF || tiff[thumbnailOffset + 1] != 0xD8)
            return 0;
        thumbnailLength = static_cast<uint32_t>(JpegLengthInBytes(tiff + thumbnailOffset, tiffLength - thumbnailOffset));
        if (thumbnailLength == 0)
            return 0;
    }
    if (thumbnailOffset < TIFF_HEADER_LENGTH || Overlaps(thumbnailOffset, thumbnailLength, ifd0Offset, ifd0Length)
        || Overlaps(thumbnailOffset, thumbnailLength, ifd1Offset, ifd1Length))
        return 0;
    if (tiff[thumbnailOffset] != 0xFF || tiff[thumbnailOffset + 1] != 0xD8)
        return 0;

    place->bigEndian = bigEndian;
    place->linkTiffOffset = linkOffset;
    place->thumbnailTiffOffset = thumbnailOffset;
    place->thumbnailLength = thumbnailLength;
    place->length = length;
    place->width = width;
    place->height = height;
    place->orientation = orientation;
    return 1;
}

// Whether `marker` starts a frame: SOF0 to SOF15 but DHT (C4), JPG (C8) and
// DAC (CC), which share the range.
static bool IsStartOfFrame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Whether `marker` stands alone, without a length: TEM, RST0 to RST7, SOI,
// EOI; 00 and FF are no markers at all (a stuffed byte, a fill byte).
static bool HasNoLength(unsigned char marker)
{
    return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9) || marker == 0xFF;
}

int JpegFrameSize(const unsigned char* jpeg, size_t length, uint32_t* width, uint32_t* height)
{
    // Offset 0: FF D8 (SOI).
    if (length < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 0;

    // Segments: FF, the marker, a big-endian length L counting its own two
    // bytes, L - 2 bytes of data. SOFn's data: precision (1), height (2),
    // width (2), component count (1), then the components.
    size_t offset = 2;
    for (;;) {
        if (length - offset < 4)
            return 0;
        unsigned char marker = jpeg[offset + 1];
        if (jpeg[offset] != 0xFF || HasNoLength(marker) || marker == 0xDA)
            return 0;
        size_t segmentLength = static_cast<size_t>(jpeg[offset + 2]) << 8 | jpeg[offset + 3];
        if (segmentLength < 2 || segmentLength > length - offset - 2)
            return 0;
        if (IsStartOfFrame(marker)) {
            if (segmentLength < 8)
                return 0;
            uint32_t frameHeight = static_cast<uint32_t>(jpeg[offset + 5]) << 8 | jpeg[offset + 6];
            uint32_t frameWidth = static_cast<uint32_t>(jpeg[offset + 7]) << 8 | jpeg[offset + 8];
            if (frameWidth == 0 || frameHeight == 0)
                return 0;
            *width = frameWidth;
            *height = frameHeight;
            return 1;
        }
        offset += 2 + segmentLength;
    }
}

// Whether a recorded field's entry lies whole inside the data.
static bool FieldFits(const ThumbnailField& field, uint32_t tiffLength)
{
    return field.entryTiffOffset == 0 || (tiffLength >= ENTRY_LENGTH && field.entryTiffOffset <= tiffLength - ENTRY_LENGTH);
}

// Sets a recorded field to `value` in its entry's own type: a SHORT's first
// two bytes, or a LONG's four.
static void WriteField(unsigned char* tiff, bool bigEndian, const ThumbnailField& field, uint32_t value)
{
    if (field.entryTiffOffset == 0)
        return;
    if (field.type == TIFF_SHORT)
        TiffWrite16(tiff, field.entryTiffOffset + 8, bigEndian, value);
    else
        TiffWrite32(tiff, field.entryTiffOffset + 8, bigEndian, value);
}

int WriteThumbnail(unsigned char* tiff, uint32_t tiffLength, const ThumbnailPlace& place, const unsigned char* turned,
                   uint32_t turnedLength)
{
    if (turnedLength > place.thumbnailLength)
        return -1;
    uint32_t width;
    uint32_t height;
    if (JpegFrameSize(turned, turnedLength, &width, &height) == 0)
        return -1;
    // A place from other data is not written through.
    if (place.thumbnailLength > tiffLength || place.thumbnailTiffOffset > tiffLength - place.thumbnailLength
        || place.length.entryTiffOffset == 0 || !FieldFits(place.length, tiffLength)
        || !FieldFits(place.width, tiffLength) || !FieldFits(place.height, tiffLength)
        || !FieldFits(place.orientation, tiffLength))
        return -1;

    unsigned char* thumbnail = tiff + place.thumbnailTiffOffset;
    memcpy(thumbnail, turned, turnedLength);
    memset(thumbnail + turnedLength, 0, place.thumbnailLength - turnedLength);
    WriteField(tiff, place.bigEndian, place.length, turnedLength);
    WriteField(tiff, place.bigEndian, place.width, width);
    WriteField(tiff, place.bigEndian, place.height, height);
    WriteField(tiff, place.bigEndian, place.orientation, 1);
    return 0;
}

void DropThumbnail(unsigned char* tiff, const ThumbnailPlace& place)
{
    TiffWrite32(tiff, place.linkTiffOffset, place.bigEndian, 0);
}

int ThumbnailCanGrow(const ThumbnailPlace& place, uint32_t tiffLength, uint32_t newLength)
{
    if (place.thumbnailLength > tiffLength || place.thumbnailTiffOffset != tiffLength - place.thumbnailLength
        || newLength < place.thumbnailLength)
        return 0;
    return newLength - place.thumbnailLength <= MAX_EXIF_TIFF_LENGTH - tiffLength ? 1 : 0;
}
