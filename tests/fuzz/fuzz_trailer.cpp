// libFuzzer target: arbitrary bytes as a file for FindPictureEnd, read once
// whole and once in short pieces of lengths drawn from the bytes, and as MPF
// segment data (the whole input, and the segment the walk notes) for
// ParseMpfIndex, SetMpfImage and PlanMpfImages. Every answer must be the
// same however the file is read, point at what it claims, every write must
// stay inside its segment's bytes, and a planned patch must read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../exif/mpf.h"
#include "../../exif/picture_end.h"

namespace {

struct FuzzFile {
    const uint8_t* data;
    size_t size;
    uint32_t state;  // xorshift32 for the pieces' lengths; 0: whole reads
};

long ReadFuzzFile(void* context, uint64_t offset, unsigned char* buffer, size_t length)
{
    FuzzFile* file = static_cast<FuzzFile*>(context);
    if (offset >= file->size)
        return 0;
    size_t count = file->size - offset < length ? file->size - offset : length;
    if (file->state != 0) {
        file->state ^= file->state << 13;
        file->state ^= file->state >> 17;
        file->state ^= file->state << 5;
        const size_t piece = 1 + file->state % 19;
        count = piece < count ? piece : count;
    }
    memcpy(buffer, file->data + offset, count);
    return static_cast<long>(count);
}

uint32_t Read32(const unsigned char* bytes, bool bigEndian)
{
    return bigEndian ? static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16
                           | static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]
                     : static_cast<uint32_t>(bytes[3]) << 24 | static_cast<uint32_t>(bytes[2]) << 16
                           | static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

// The index's fields hold its values; each SetMpfImage, on a buffer exactly
// as long as the data (so that the sanitizer sees a write past it), changes
// that entry's eight bytes and no other.
void CheckIndex(const unsigned char* data, uint32_t dataLength)
{
    MpfIndex index;
    if (ParseMpfIndex(data, dataLength, &index) == MPF_INDEX_NONE)
        return;
    if (index.imageCount < 1 || index.imageCount > MPF_MAX_IMAGES || index.headerOffset != 4)
        abort();
    for (uint32_t i = 0; i < index.imageCount; i++) {
        const MpfImage& image = index.images[i];
        if (image.sizeFieldOffset > dataLength - 4 || image.offsetFieldOffset > dataLength - 4
            || image.offsetFieldOffset != image.sizeFieldOffset + 4)
            abort();
        if (Read32(data + image.sizeFieldOffset, index.bigEndian) != image.size
            || Read32(data + image.offsetFieldOffset, index.bigEndian) != image.offset)
            abort();
    }
    std::vector<unsigned char> patched(data, data + dataLength);
    for (uint32_t i = 0; i <= index.imageCount; i++) {
        std::vector<unsigned char> before = patched;
        SetMpfImage(patched.data(), index, i, ~index.images[i % index.imageCount].size, i * 0x01010101u);
        for (uint32_t k = 0; k < dataLength; k++) {
            const bool field = i < index.imageCount && k >= index.images[i].sizeFieldOffset
                               && k < index.images[i].sizeFieldOffset + 8;
            if (!field && patched[k] != before[k])
                abort();
        }
        if (i < index.imageCount && (Read32(patched.data() + index.images[i].sizeFieldOffset, index.bigEndian)
                                         != ~index.images[i].size
                                     || Read32(patched.data() + index.images[i].offsetFieldOffset, index.bigEndian)
                                            != i * 0x01010101u))
            abort();
    }
}

// A plan for the copy of a file whose picture grows or shrinks by `change`:
// every image after the picture and inside the file, apart from the others,
// at the same distance from the picture's end in the copy; with absent
// images allowed, one past the file's end as far past the copy's. An index
// that is read (not told apart for overlapping itself), patched as planned
// in a buffer exactly as long as its data, reads back as the plan.
void CheckPlan(const unsigned char* data, uint32_t dataLength, const MpfIndex& index, int parsed,
               const MpfFilePlaces& places, bool absentAllowed)
{
    MpfPlan plan;
    const int result = PlanMpfImages(index, index, places, absentAllowed, &plan);
    if (result == MPF_PLAN_COPY_DIFFERS)
        abort();
    if (result != MPF_PLAN_MADE)
        return;
    if (plan.imageCount != index.imageCount || plan.images[0].size != places.copyPictureLength
        || plan.carriedCount >= plan.imageCount)
        abort();
    uint64_t lastEnd = places.inputPictureLength;
    uint32_t absent = 0;
    for (uint32_t i = 1; i < plan.imageCount; i++) {
        const MpfImagePlace& image = plan.images[i];
        if (image.absent && (!absentAllowed || image.inputFileOffset < places.inputLength
                             || image.size != index.images[i].size))
            abort();
        absent += image.absent ? 1 : 0;
        if (image.copyFileOffset - places.copyPictureLength != image.inputFileOffset - places.inputPictureLength
            || image.copyFileOffset - places.copyHeaderFileOffset != image.offset)
            abort();
    }
    if (absent + plan.carriedCount + 1 != plan.imageCount)
        abort();
    for (uint32_t k = 0; k < plan.carriedCount; k++) {
        const uint32_t i = plan.fileOrder[k];
        if (i < 1 || i >= plan.imageCount)
            abort();
        const MpfImagePlace& image = plan.images[i];
        if (image.absent || image.inputFileOffset < lastEnd || image.size == 0 || image.size > places.inputLength
            || image.inputFileOffset > places.inputLength - image.size)
            abort();
        lastEnd = image.inputFileOffset + image.size;
    }

    if (parsed != MPF_INDEX_READ)
        return;
    std::vector<unsigned char> patched(data, data + dataLength);
    for (uint32_t i = 0; i < plan.imageCount; i++)
        SetMpfImage(patched.data(), index, i, plan.images[i].size, plan.images[i].offset);
    MpfIndex again;
    if (ParseMpfIndex(patched.data(), dataLength, &again) != MPF_INDEX_READ || again.imageCount != plan.imageCount)
        abort();
    for (uint32_t i = 0; i < plan.imageCount; i++) {
        if (again.images[i].attribute != index.images[i].attribute || again.images[i].size != plan.images[i].size
            || again.images[i].offset != plan.images[i].offset)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Whole reads and short ones find the same end.
    FuzzFile whole = {data, size, 0};
    PictureLayout layout;
    const int result = FindPictureEnd(ReadFuzzFile, &whole, &layout);
    FuzzFile pieces = {data, size, static_cast<uint32_t>(size) * 2654435761u | 1};
    PictureLayout again;
    if (FindPictureEnd(ReadFuzzFile, &pieces, &again) != result)
        abort();
    if (result != PICTURE_END_FOUND && result != PICTURE_END_NOT_FOUND)
        abort();

    if (result == PICTURE_END_FOUND) {
        if (again.pictureLength != layout.pictureLength || again.mpfSegmentOffset != layout.mpfSegmentOffset
            || again.mpfSegmentLength != layout.mpfSegmentLength)
            abort();
        // SOI first, EOI last.
        const uint64_t length = layout.pictureLength;
        if (length < 4 || length > size || data[0] != 0xFF || data[1] != 0xD8 || data[length - 2] != 0xFF
            || data[length - 1] != 0xD9)
            abort();
        // The segment noted: its marker, its length field, "MPF\0", all in the picture.
        const uint64_t at = layout.mpfSegmentOffset;
        if (at != 0) {
            const uint32_t segmentLength = layout.mpfSegmentLength;
            if (at < 2 || segmentLength < 6 || at + 2 + segmentLength > length || data[at] != 0xFF
                || data[at + 1] != 0xE2 || (static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3]) != segmentLength
                || memcmp(data + at + 4, "MPF\0", 4) != 0)
                abort();
            const uint32_t dataLength = segmentLength - 2;
            std::vector<unsigned char> segment(data + at + MPF_DATA_FILE_OFFSET, data + at + MPF_DATA_FILE_OFFSET + dataLength);
            CheckIndex(segment.data(), dataLength);

            MpfIndex index;
            const int parsed = ParseMpfIndex(segment.data(), dataLength, &index);
            if (parsed != MPF_INDEX_NONE) {
                const uint64_t header = MpfHeaderFileOffset(at, index);
                const uint64_t change = size % 64;
                for (bool absentAllowed : {false, true}) {
                    CheckPlan(segment.data(), dataLength, index, parsed,
                              {size, length, header, length + change, header + change % 17}, absentAllowed);
                    if (change < length)
                        CheckPlan(segment.data(), dataLength, index, parsed,
                                  {size, length, header, length - change, header + change % 17}, absentAllowed);
                }
            }
        }
    }

    // The input as segment data, in a buffer exactly as long.
    if (size <= 65533) {
        std::vector<unsigned char> segment(data, data + size);
        CheckIndex(segment.data(), static_cast<uint32_t>(size));
    }
    return 0;
}
