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

// IFD0 and IFD1 as both finders read them, with IFD1's first entry of each
// tag it names (0 where it has none).
struct Ifd1Reading {
    bool bigEndian;
    uint32_t ifd0Offset, ifd0Length;  // IFD0's count, entries and link
    uint32_t linkOffset;              // IFD0's link to IFD1
    uint32_t ifd1Offset, ifd1Length;  // IFD1's count and entries
    ThumbnailField start, length, width, height, orientation;
};

// The TIFF header, IFD0's entries (all of them inside the data) and the link
// after them, then the IFD1 it names: its count and all its entries inside
// the data, and apart from IFD0 (a link back into IFD0 would have its
// entries, the Orientation among them, rewritten as the thumbnail's).
// Returns 1 and fills *ifds, or 0.
static int ReadIfd1(const unsigned char* tiff, uint32_t tiffLength, Ifd1Reading* ifds)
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

    // IFD1: its entry count K1 and K1 entries.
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
    ifds->bigEndian = bigEndian;
    ifds->ifd0Offset = ifd0Offset;
    ifds->ifd0Length = ifd0Length;
    ifds->linkOffset = linkOffset;
    ifds->ifd1Offset = ifd1Offset;
    ifds->ifd1Length = ifd1Length;
    ifds->start = ifds->length = ifds->width = ifds->height = ifds->orientation = {0, 0};
    for (uint32_t i = 0; i < ifd1EntryCount; i++) {
        uint32_t entryOffset = ifd1EntriesOffset + i * ENTRY_LENGTH;
        ThumbnailField* field;
        switch (TiffRead16(tiff, entryOffset, bigEndian)) {
        case TAG_JPEG_INTERCHANGE_FORMAT: field = &ifds->start; break;
        case TAG_JPEG_INTERCHANGE_FORMAT_LENGTH: field = &ifds->length; break;
        case TAG_IMAGE_WIDTH: field = &ifds->width; break;
        case TAG_IMAGE_LENGTH: field = &ifds->height; break;
        case TAG_ORIENTATION: field = &ifds->orientation; break;
        default: continue;
        }
        if (field->entryTiffOffset == 0)
            field->entryTiffOffset = entryOffset;
    }
    return 1;
}

// Bytes one value of TIFF `type` takes; 0 for a type TIFF does not define.
static uint32_t TiffTypeLength(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11: case 13:
        return 4;
    case 5: case 10: case 12: case 16: case 17: case 18:
        return 8;
    default:
        return 0;
    }
}

// Whether `tiffOffset` lies in the last bytes of the data, from `padStart` on.
static bool InPadding(uint64_t tiffOffset, uint32_t padStart, uint32_t tiffLength)
{
    return tiffOffset >= padStart && tiffOffset < tiffLength;
}

// The pointers to further IFDs that the padding must be kept clear of.
static const uint16_t TAG_EXIF_IFD = 0x8769;
static const uint16_t TAG_GPS_IFD = 0x8825;
static const uint16_t TAG_INTEROP_IFD = 0xA005;

// Whether the IFD at `ifdOffset` leaves the bytes from `padStart` to the
// data's end alone: it lies whole inside the data before them (count,
// entries, link), no value longer than its value field lies in them or
// begins there (nor one of a type TIFF does not define, whose field may be
// an offset), no sub-IFD pointer and no link leads there. An IFD that
// begins at or past the data's end holds nothing of the data, and passes.
// Records the first Exif, GPS and Interop pointers it holds in `pointers`
// (0 where none).
static bool IfdLeavesPadding(const unsigned char* tiff, uint32_t tiffLength, bool bigEndian, uint32_t ifdOffset,
                             uint32_t padStart, uint32_t pointers[3])
{
    pointers[0] = pointers[1] = pointers[2] = 0;
    if (ifdOffset >= tiffLength)
        return true;
    if (ifdOffset > padStart || padStart - ifdOffset < 2)
        return false;
    const uint32_t count = TiffRead16(tiff, ifdOffset, bigEndian);
    if (count * ENTRY_LENGTH + 4 > padStart - ifdOffset - 2)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t entry = ifdOffset + 2 + i * ENTRY_LENGTH;
        const uint32_t tag = TiffRead16(tiff, entry, bigEndian);
        const uint32_t typeLength = TiffTypeLength(TiffRead16(tiff, entry + 2, bigEndian));
        const uint64_t valueLength = uint64_t{typeLength} * TiffRead32(tiff, entry + 4, bigEndian);
        const uint32_t field = TiffRead32(tiff, entry + 8, bigEndian);
        const int pointer = tag == TAG_EXIF_IFD ? 0 : tag == TAG_GPS_IFD ? 1 : tag == TAG_INTEROP_IFD ? 2 : -1;
        if (pointer >= 0) {
            if (InPadding(field, padStart, tiffLength))
                return false;
            if (pointers[pointer] == 0)
                pointers[pointer] = field;
        } else if (typeLength == 0) {
            if (InPadding(field, padStart, tiffLength))
                return false;
        } else if (valueLength > 4) {
            // The value's bytes [field, field + valueLength), in 64 bits.
            if (InPadding(field, padStart, tiffLength) || (field < padStart && field + valueLength > padStart))
                return false;
        }
    }
    return !InPadding(TiffRead32(tiff, ifdOffset + 2 + count * ENTRY_LENGTH, bigEndian), padStart, tiffLength);
}

// The zero bytes after the thumbnail ending at `thumbnailEnd` that count as
// its room: 1 to 3 of them up to the data's end, that no offset of IFD0,
// IFD1, the Exif, GPS or Interop IFD leads into. 0 otherwise.
static uint32_t PaddingLength(const unsigned char* tiff, uint32_t tiffLength, const Ifd1Reading& ifds,
                              uint32_t thumbnailEnd)
{
    const uint32_t padding = tiffLength - thumbnailEnd;
    if (padding == 0 || padding > 3)
        return 0;
    for (uint32_t i = thumbnailEnd; i < tiffLength; i++) {
        if (tiff[i] != 0)
            return 0;
    }
    uint32_t ifd0Pointers[3], pointers[3], exifPointers[3];
    if (!IfdLeavesPadding(tiff, tiffLength, ifds.bigEndian, ifds.ifd0Offset, thumbnailEnd, ifd0Pointers)
        || !IfdLeavesPadding(tiff, tiffLength, ifds.bigEndian, ifds.ifd1Offset, thumbnailEnd, pointers))
        return 0;
    // IFD0 names the Exif and GPS IFDs; the Exif IFD names the Interop IFD.
    if (ifd0Pointers[0] != 0
        && !IfdLeavesPadding(tiff, tiffLength, ifds.bigEndian, ifd0Pointers[0], thumbnailEnd, exifPointers))
        return 0;
    if (ifd0Pointers[1] != 0
        && !IfdLeavesPadding(tiff, tiffLength, ifds.bigEndian, ifd0Pointers[1], thumbnailEnd, pointers))
        return 0;
    if (ifd0Pointers[0] != 0 && exifPointers[2] != 0
        && !IfdLeavesPadding(tiff, tiffLength, ifds.bigEndian, exifPointers[2], thumbnailEnd, pointers))
        return 0;
    return padding;
}

int FindThumbnail(const unsigned char* tiff, uint32_t tiffLength, ThumbnailPlace* place)
{
    Ifd1Reading ifds;
    if (ReadIfd1(tiff, tiffLength, &ifds) == 0)
        return 0;
    const bool bigEndian = ifds.bigEndian;
    ThumbnailField start = ifds.start;
    ThumbnailField length = ifds.length;
    ThumbnailField width = ifds.width;
    ThumbnailField height = ifds.height;
    ThumbnailField orientation = ifds.orientation;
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
    if (thumbnailOffset < TIFF_HEADER_LENGTH
        || Overlaps(thumbnailOffset, thumbnailLength, ifds.ifd0Offset, ifds.ifd0Length)
        || Overlaps(thumbnailOffset, thumbnailLength, ifds.ifd1Offset, ifds.ifd1Length))
        return 0;
    if (tiff[thumbnailOffset] != 0xFF || tiff[thumbnailOffset + 1] != 0xD8)
        return 0;

    place->bigEndian = bigEndian;
    place->linkTiffOffset = ifds.linkOffset;
    place->thumbnailTiffOffset = thumbnailOffset;
    place->thumbnailLength = thumbnailLength;
    place->paddingLength = PaddingLength(tiff, tiffLength, ifds, thumbnailOffset + thumbnailLength);
    place->length = length;
    place->width = width;
    place->height = height;
    place->orientation = orientation;
    return 1;
}

int FindDamagedThumbnail(const unsigned char* tiff, uint32_t tiffLength, ThumbnailPlace* place)
{
    Ifd1Reading ifds;
    if (ReadIfd1(tiff, tiffLength, &ifds) == 0 || ifds.start.entryTiffOffset == 0 || ifds.length.entryTiffOffset == 0)
        return 0;
    uint32_t thumbnailOffset;
    uint32_t thumbnailLength;
    ThumbnailField start = ifds.start, length = ifds.length;
    if (ReadNumberEntry(tiff, start.entryTiffOffset, ifds.bigEndian, &start.type, &thumbnailOffset) == 0
        || ReadNumberEntry(tiff, length.entryTiffOffset, ifds.bigEndian, &length.type, &thumbnailLength) == 0)
        return 0;
    // Whole inside the data, opening with SOI, clear of the TIFF header and
    // IFD0; its two entries end before it begins, and IFD1's count reaches
    // past its first byte.
    if (thumbnailLength < 2 || thumbnailLength > tiffLength || thumbnailOffset > tiffLength - thumbnailLength
        || thumbnailOffset < TIFF_HEADER_LENGTH
        || Overlaps(thumbnailOffset, thumbnailLength, ifds.ifd0Offset, ifds.ifd0Length)
        || tiff[thumbnailOffset] != 0xFF || tiff[thumbnailOffset + 1] != 0xD8)
        return 0;
    if (start.entryTiffOffset + ENTRY_LENGTH > thumbnailOffset
        || length.entryTiffOffset + ENTRY_LENGTH > thumbnailOffset || ifds.ifd1Offset + ifds.ifd1Length <= thumbnailOffset)
        return 0;

    *place = ThumbnailPlace{};
    place->bigEndian = ifds.bigEndian;
    place->linkTiffOffset = ifds.linkOffset;
    place->thumbnailTiffOffset = thumbnailOffset;
    place->thumbnailLength = thumbnailLength;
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
    // The room: the old thumbnail and its padding (at most 3 bytes, so
    // that the sum stays in 32 bits for any place this data can hold).
    if (place.paddingLength > 3)
        return -1;
    const uint32_t room = place.thumbnailLength + place.paddingLength;
    if (room < place.thumbnailLength || turnedLength > room)
        return -1;
    uint32_t width;
    uint32_t height;
    if (JpegFrameSize(turned, turnedLength, &width, &height) == 0)
        return -1;
    // A place from other data is not written through.
    if (room > tiffLength || place.thumbnailTiffOffset > tiffLength - room
        || place.length.entryTiffOffset == 0 || !FieldFits(place.length, tiffLength)
        || !FieldFits(place.width, tiffLength) || !FieldFits(place.height, tiffLength)
        || !FieldFits(place.orientation, tiffLength))
        return -1;

    unsigned char* thumbnail = tiff + place.thumbnailTiffOffset;
    memcpy(thumbnail, turned, turnedLength);
    memset(thumbnail + turnedLength, 0, room - turnedLength);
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
    const uint64_t room = uint64_t{place.thumbnailLength} + place.paddingLength;
    if (room > tiffLength || place.thumbnailTiffOffset != tiffLength - room || newLength < room
        || tiffLength > MAX_EXIF_TIFF_LENGTH)
        return 0;
    return newLength - room <= MAX_EXIF_TIFF_LENGTH - tiffLength ? 1 : 0;
}

int ThumbnailSpan(const unsigned char* tiff, uint32_t tiffLength, uint64_t* start, uint64_t* length,
                  uint64_t* turnableLength)
{
    ThumbnailPlace thumbnail;
    uint64_t turnable = 0;
    if (FindThumbnail(tiff, tiffLength, &thumbnail) == 1) {
        turnable = thumbnail.thumbnailLength;
        *length = uint64_t{thumbnail.thumbnailLength} + thumbnail.paddingLength;
    } else if (FindDamagedThumbnail(tiff, tiffLength, &thumbnail) == 1) {
        *length = thumbnail.thumbnailLength;
    } else {
        return 0;
    }
    *start = thumbnail.thumbnailTiffOffset;
    if (turnableLength != nullptr)
        *turnableLength = turnable;
    return 1;
}
