// Reads and patches the MPF index of an APP2 segment in its own byte order,
// and plans where the images it points at go when the picture before them
// is written anew. Only one layout is accepted, checked field by field.
#include "mpf.h"

#include <cstring>

static const uint16_t NUMBER_OF_IMAGES_TAG = 0xB001;
static const uint16_t MP_ENTRY_TAG = 0xB002;
static const uint16_t TYPE_LONG = 4;
static const uint16_t TYPE_UNDEFINED = 7;
static const uint32_t HEADER_DATA_OFFSET = 4;  // after "MPF\0"
static const uint32_t HEADER_LENGTH = 8;       // byte order (2), 42 (2), MP Index IFD offset (4)
static const uint32_t IFD_ENTRY_LENGTH = 12;   // tag (2), type (2), count (4), value or offset (4)
static const uint32_t MP_ENTRY_LENGTH = 16;    // attribute (4), size (4), offset (4), dependent images (2, 2)
static const uint64_t FIELD_LIMIT = 0xFFFFFFFF;

// Numbers at `bytes` in the index's byte order, never the host's. The caller
// has shown that every byte lies in the data.
static uint32_t Read16(const unsigned char* bytes, bool bigEndian)
{
    uint32_t first = bytes[0];
    uint32_t second = bytes[1];
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
}

static uint32_t Read32(const unsigned char* bytes, bool bigEndian)
{
    uint32_t first = Read16(bytes, bigEndian);
    uint32_t second = Read16(bytes + 2, bigEndian);
    return bigEndian ? (first << 16 | second) : (second << 16 | first);
}

static void Write32(unsigned char* bytes, bool bigEndian, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        bytes[i] = static_cast<unsigned char>(value >> shift & 0xFF);
    }
}

// Bytes a value of `type` takes, 0 for a type no MPF writer uses.
static uint64_t TypeLength(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9: case 11:
        return 4;
    case 5: case 10: case 12:
        return 8;
    default:
        return 0;
    }
}

// Whether [start, start + length) and [otherStart, otherStart + otherLength)
// share a byte. 64-bit sums of 32-bit numbers: none wraps.
static bool Meet(uint64_t start, uint64_t length, uint64_t otherStart, uint64_t otherLength)
{
    return length != 0 && otherLength != 0 && start < otherStart + otherLength && otherStart < start + length;
}

// Whether a byte of [start, start + length) is one the patch writes: the
// size and offset fields (bytes 4 to 11) of the `imageCount` MP entries of
// 16 bytes from header offset `entriesOffset`. The entries' attributes and
// dependent-image numbers are never written; what lies in them alone stays
// as it is. 64-bit sums of 32-bit numbers: none wraps.
static bool MeetsPatchedFields(uint32_t entriesOffset, uint32_t imageCount, uint64_t start, uint64_t length)
{
    for (uint32_t i = 0; i < imageCount; i++) {
        if (Meet(uint64_t{entriesOffset} + uint64_t{MP_ENTRY_LENGTH} * i + 4, 8, start, length))
            return true;
    }
    return false;
}

// Whether the patched fields of the MP entries (see MeetsPatchedFields),
// shown to lie inside the header's `headerLength` bytes, share a byte with
// the MP header, an IFD's count, entries or next-IFD link, or a value an IFD
// entry points at: the index IFD at `ifdOffset` and the MP attribute IFD its
// link names. A patch of the entries would then change the index itself.
// What lies outside the bytes cannot meet the entries and is not read.
static bool EntriesOverlap(const unsigned char* header, uint32_t headerLength, bool bigEndian, uint32_t ifdOffset,
                           uint32_t entriesOffset, uint32_t imageCount)
{
    if (MeetsPatchedFields(entriesOffset, imageCount, 0, HEADER_LENGTH))
        return true;
    uint32_t ifd = ifdOffset;
    for (int table = 0; table < 2 && ifd != 0; table++) {
        if (headerLength < 2 || ifd > headerLength - 2)
            return MeetsPatchedFields(entriesOffset, imageCount, ifd, 2);
        const uint32_t count = Read16(header + ifd, bigEndian);
        const uint64_t linkOffset = uint64_t{ifd} + 2 + uint64_t{IFD_ENTRY_LENGTH} * count;
        if (MeetsPatchedFields(entriesOffset, imageCount, ifd, linkOffset + 4 - ifd))
            return true;
        for (uint32_t i = 0; i < count; i++) {
            const uint64_t entryOffset = uint64_t{ifd} + 2 + uint64_t{IFD_ENTRY_LENGTH} * i;
            if (headerLength < IFD_ENTRY_LENGTH || entryOffset > headerLength - IFD_ENTRY_LENGTH)
                break;
            const unsigned char* entry = header + entryOffset;
            const uint32_t tag = Read16(entry, bigEndian);
            const uint64_t valueLength = TypeLength(Read16(entry + 2, bigEndian)) * Read32(entry + 4, bigEndian);
            // MPEntry's value is the entries themselves; a value of up to 4
            // bytes lies in the entry.
            if (table == 0 && tag == MP_ENTRY_TAG)
                continue;
            if (valueLength > 4
                && MeetsPatchedFields(entriesOffset, imageCount, Read32(entry + 8, bigEndian), valueLength))
                return true;
        }
        if (linkOffset > headerLength - 4)
            break;
        ifd = Read32(header + linkOffset, bigEndian);
    }
    return false;
}

int ParseMpfIndex(const unsigned char* data, uint32_t dataLength, MpfIndex* index)
{
    // Data offset 0: "MPF\0"; 4: the MP header, from which every offset counts.
    if (dataLength < HEADER_DATA_OFFSET + HEADER_LENGTH || memcmp(data, "MPF\0", 4) != 0)
        return 0;
    const unsigned char* header = data + HEADER_DATA_OFFSET;
    const uint32_t headerLength = dataLength - HEADER_DATA_OFFSET;

    // Header offset 0: "II" 2A 00 or "MM" 00 2A, then the MP Index IFD's offset.
    bool bigEndian;
    if (header[0] == 'I' && header[1] == 'I' && header[2] == 0x2A && header[3] == 0)
        bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 0x2A)
        bigEndian = true;
    else
        return 0;
    const uint32_t ifdOffset = Read32(header + 4, bigEndian);

    // The IFD: the entry count K, then K entries of 12 bytes, all inside the
    // data. NumberOfImages holds N in its value field; MPEntry points at N
    // entries of 16 bytes.
    if (ifdOffset > headerLength - 2)
        return 0;
    const uint32_t entryCount = Read16(header + ifdOffset, bigEndian);
    if (entryCount > (headerLength - ifdOffset - 2) / IFD_ENTRY_LENGTH)
        return 0;
    bool numberSeen = false, entriesSeen = false;
    uint32_t numberOfImages = 0, entriesLength = 0, entriesOffset = 0;
    for (uint32_t i = 0; i < entryCount; i++) {
        const unsigned char* entry = header + ifdOffset + 2 + IFD_ENTRY_LENGTH * i;
        const uint32_t tag = Read16(entry, bigEndian);
        const uint32_t type = Read16(entry + 2, bigEndian);
        const uint32_t count = Read32(entry + 4, bigEndian);
        const uint32_t value = Read32(entry + 8, bigEndian);
        if (tag == NUMBER_OF_IMAGES_TAG) {
            if (numberSeen || type != TYPE_LONG || count != 1)
                return 0;
            numberSeen = true;
            numberOfImages = value;
        } else if (tag == MP_ENTRY_TAG) {
            if (entriesSeen || type != TYPE_UNDEFINED)
                return 0;
            entriesSeen = true;
            entriesLength = count;
            entriesOffset = value;
        }
    }
    if (!numberSeen || !entriesSeen || numberOfImages < 1 || numberOfImages > MPF_MAX_IMAGES)
        return 0;
    if (entriesLength != MP_ENTRY_LENGTH * numberOfImages || entriesLength > headerLength
        || entriesOffset > headerLength - entriesLength)
        return 0;
    const bool overlaps = EntriesOverlap(header, headerLength, bigEndian, ifdOffset, entriesOffset, numberOfImages);

    // Each MP entry: attribute, size, offset, two dependent image numbers.
    index->bigEndian = bigEndian;
    index->headerOffset = HEADER_DATA_OFFSET;
    index->imageCount = numberOfImages;
    for (uint32_t i = 0; i < numberOfImages; i++) {
        const uint32_t entryOffset = entriesOffset + MP_ENTRY_LENGTH * i;
        MpfImage& image = index->images[i];
        image.attribute = Read32(header + entryOffset, bigEndian);
        image.size = Read32(header + entryOffset + 4, bigEndian);
        image.offset = Read32(header + entryOffset + 8, bigEndian);
        image.sizeFieldOffset = HEADER_DATA_OFFSET + entryOffset + 4;
        image.offsetFieldOffset = HEADER_DATA_OFFSET + entryOffset + 8;
    }
    return overlaps ? MPF_INDEX_OVERLAPS : MPF_INDEX_READ;
}

void SetMpfImage(unsigned char* data, const MpfIndex& index, uint32_t image, uint32_t size, uint32_t offset)
{
    if (image >= index.imageCount)
        return;
    Write32(data + index.images[image].sizeFieldOffset, index.bigEndian, size);
    Write32(data + index.images[image].offsetFieldOffset, index.bigEndian, offset);
}

uint64_t MpfHeaderFileOffset(uint64_t segmentFileOffset, const MpfIndex& index)
{
    return segmentFileOffset + MPF_DATA_FILE_OFFSET + index.headerOffset;
}

int PlanMpfImages(const MpfIndex& input, const MpfIndex& copy, const MpfFilePlaces& places, bool absentAllowed,
                  MpfPlan* plan)
{
    // jpegtran copies the segment as it is: the copy's entries are the input's.
    if (copy.imageCount != input.imageCount || copy.bigEndian != input.bigEndian)
        return MPF_PLAN_COPY_DIFFERS;
    for (uint32_t i = 0; i < input.imageCount; i++) {
        const MpfImage& a = input.images[i];
        const MpfImage& b = copy.images[i];
        if (a.attribute != b.attribute || a.size != b.size || a.offset != b.offset)
            return MPF_PLAN_COPY_DIFFERS;
    }

    // Both MP headers lie inside their pictures, and the input's picture
    // inside the input; the copy's picture length becomes the first size.
    if (input.images[0].offset != 0 || places.inputHeaderFileOffset >= places.inputPictureLength
        || places.inputPictureLength > places.inputLength || places.copyHeaderFileOffset >= places.copyPictureLength
        || places.copyPictureLength > FIELD_LIMIT)
        return MPF_PLAN_BAD_ENTRY;
    plan->imageCount = input.imageCount;
    plan->carriedCount = 0;
    plan->images[0] = {0, 0, static_cast<uint32_t>(places.copyPictureLength), 0, false};

    // Each further image between the input's picture end and its file end;
    // in the copy at the same distance from the picture's end. One that
    // begins at or past the file's end moves the same way, so that it stays
    // past the copy's end. The sums are of 32-bit fields and lengths below
    // 2^33 in 64 bits: none can wrap.
    for (uint32_t i = 1; i < input.imageCount; i++) {
        const MpfImage& image = input.images[i];
        const uint64_t inputFileOffset = places.inputHeaderFileOffset + image.offset;
        const bool absent = absentAllowed && inputFileOffset >= places.inputLength;
        if (image.size == 0 || inputFileOffset < places.inputPictureLength
            || (!absent && (image.size > places.inputLength || inputFileOffset > places.inputLength - image.size)))
            return MPF_PLAN_BAD_ENTRY;
        const uint64_t copyFileOffset = inputFileOffset - places.inputPictureLength + places.copyPictureLength;
        const uint64_t offset = copyFileOffset - places.copyHeaderFileOffset;
        if (offset > FIELD_LIMIT)
            return MPF_PLAN_BAD_ENTRY;
        plan->images[i] = {inputFileOffset, copyFileOffset, image.size, static_cast<uint32_t>(offset), absent};
        if (absent)
            continue;

        // Sorted into the file order as it goes (at most 31 of them).
        uint32_t place = plan->carriedCount++;
        while (place > 0 && plan->images[plan->fileOrder[place - 1]].inputFileOffset > inputFileOffset) {
            plan->fileOrder[place] = plan->fileOrder[place - 1];
            place--;
        }
        plan->fileOrder[place] = i;
    }

    // No image may reach into the next.
    for (uint32_t k = 1; k < plan->carriedCount; k++) {
        const MpfImagePlace& before = plan->images[plan->fileOrder[k - 1]];
        const MpfImagePlace& after = plan->images[plan->fileOrder[k]];
        if (after.inputFileOffset - before.inputFileOffset < before.size)
            return MPF_PLAN_BAD_ENTRY;
    }
    return MPF_PLAN_MADE;
}
