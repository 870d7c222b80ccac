// What follows the picture, carried into the copy: jpegtran writes only the
// picture, and a phone's gain map, a large preview or a motion photo's video
// would be lost with everything else after its EOI.
#include <cstring>
#include <vector>

#include "../exif/jpeg_head.h"
#include "../exif/mpf.h"
#include "../exif/orientation.h"
#include "../exif/picture_end.h"
#include "../exif/thumbnail.h"
#include "../platform/platform.h"
#include "steps.h"

// The largest image after the picture that is turned: a gain map or a
// preview is a few megabytes, and each one is held in memory while jpegtran
// turns it. An index that claims more (a crafted file, perhaps sparse) would
// cost that much memory; such a file is not turned.
static const uint32_t LARGEST_MPF_IMAGE = 64u << 20;

// Copies the input's bytes [from, to) into the copy, `shift` bytes on.
static int CopyRange(HeldFile* input, HeldFile* copy, uint64_t from, uint64_t to, int64_t shift)
{
    std::vector<unsigned char> buffer(1 << 16);
    while (from < to) {
        size_t length = to - from < buffer.size() ? static_cast<size_t>(to - from) : buffer.size();
        if (ReadWhole(input, from, buffer.data(), length) != 1
            || WriteFileAt(copy, from + static_cast<uint64_t>(shift), buffer.data(), length) != 0)
            return -1;
        from += length;
    }
    return 0;
}

// An APP2 "MPF\0" segment as it lies in a file: its data (after the marker
// and the length) and where that data starts.
struct MpfSegment {
    std::vector<unsigned char> data;
    uint64_t dataFileOffset;
    MpfIndex index;
};

// Reads and parses the segment PictureLayout found. Returns ParseMpfIndex's
// result, or MPF_INDEX_NONE when there is none or it cannot be read.
static int ReadMpfSegment(HeldFile* file, const PictureLayout& layout, MpfSegment* segment)
{
    if (layout.mpfSegmentOffset == 0 || layout.mpfSegmentLength < 2)
        return MPF_INDEX_NONE;
    segment->dataFileOffset = layout.mpfSegmentOffset + MPF_DATA_FILE_OFFSET;
    segment->data.resize(layout.mpfSegmentLength - 2);
    if (ReadWhole(file, segment->dataFileOffset, segment->data.data(), segment->data.size()) != 1)
        return MPF_INDEX_NONE;
    return ParseMpfIndex(segment->data.data(), static_cast<uint32_t>(segment->data.size()), &segment->index);
}

// Whether the patched segment reads back as an index of the planned entries.
static bool PatchReadsBack(const MpfSegment& segment, const MpfPlan& plan)
{
    MpfIndex again;
    if (ParseMpfIndex(segment.data.data(), static_cast<uint32_t>(segment.data.size()), &again) != MPF_INDEX_READ
        || again.imageCount != plan.imageCount)
        return false;
    for (uint32_t i = 0; i < plan.imageCount; i++) {
        if (again.images[i].attribute != segment.index.images[i].attribute
            || again.images[i].size != plan.images[i].size || again.images[i].offset != plan.images[i].offset)
            return false;
    }
    return true;
}

// An image of the file's own, turned as the picture was, keeps its own EXIF
// data: where that says `orientation`, it says 1 now, as the picture's does.
static void UprightImageExif(unsigned char* image, size_t length, int orientation)
{
    uint32_t tiffFileOffset, tiffLength, valueTiffOffset;
    if (FindExifInHead(image, length, &tiffFileOffset, &tiffLength) == 1
        && FindOrientationInTiff(image + tiffFileOffset, tiffLength, &valueTiffOffset) == orientation)
        image[tiffFileOffset + valueTiffOffset] = 1;
}

int CarryAfterPicture(HeldFile* input, HeldFile* copy, int orientation, const std::string& toolPath,
                      const char* operation, AfterPicturePreviews* previews)
{
    previews->count = 0;
    previews->leftSideways = 0;
    PictureLayout inputLayout, copyLayout;
    int found = FindPictureEnd(ReadHeld, input, &inputLayout);
    // A damaged picture has no end to find: jpegtran's verdict on it stands.
    if (found == PICTURE_END_NOT_FOUND)
        return AFTER_PICTURE_DONE;
    uint64_t inputLength;
    if (found == PICTURE_END_READ_ERROR || HeldFileLength(input, &inputLength) != 0)
        return AFTER_PICTURE_FAILED;
    MpfSegment inputMpf;
    const int inputIndex = ReadMpfSegment(input, inputLayout, &inputMpf);
    // Patched, such an index would no longer say where its images lie.
    if (inputIndex == MPF_INDEX_OVERLAPS)
        return AFTER_PICTURE_FAILED;
    const bool mpf = inputIndex == MPF_INDEX_READ;
    // The usual picture: nothing after it, no index to make true.
    if (!mpf && inputLength <= inputLayout.pictureLength)
        return AFTER_PICTURE_DONE;

    if (FindPictureEnd(ReadHeld, copy, &copyLayout) != PICTURE_END_FOUND)
        return AFTER_PICTURE_FAILED;
    const int64_t shift = static_cast<int64_t>(copyLayout.pictureLength) - static_cast<int64_t>(inputLayout.pictureLength);
    if (!mpf)
        return CopyRange(input, copy, inputLayout.pictureLength, inputLength, shift) == 0
                       && CarryPreviews(input, copy, inputLayout.pictureLength, inputLength, shift, nullptr, 0,
                                        toolPath, operation, previews)
                              == 0
                   ? AFTER_PICTURE_DONE
                   : AFTER_PICTURE_FAILED;

    // jpegtran copies the index with the other markers; the copy's own
    // segment, wherever it lies now, is the one patched.
    MpfSegment copyMpf;
    if (ReadMpfSegment(copy, copyLayout, &copyMpf) != MPF_INDEX_READ)
        return AFTER_PICTURE_FAILED;
    MpfFilePlaces places;
    places.inputLength = inputLength;
    places.inputPictureLength = inputLayout.pictureLength;
    places.inputHeaderFileOffset = MpfHeaderFileOffset(inputLayout.mpfSegmentOffset, inputMpf.index);
    places.copyPictureLength = copyLayout.pictureLength;
    places.copyHeaderFileOffset = MpfHeaderFileOffset(copyLayout.mpfSegmentOffset, copyMpf.index);
    // An image missing from the end of the file is gone for good only where
    // no writer can still be adding it.
    MpfPlan plan;
    if (PlanMpfImages(inputMpf.index, copyMpf.index, places, InputHeldAlone(input) == 1, &plan) != MPF_PLAN_MADE)
        return AFTER_PICTURE_FAILED;

    // Each further image in file order: the bytes before it as they are,
    // then the image turned as the picture was (its own metadata, a gain
    // map's parameters among them, kept), zero-padded to its old length.
    static const char* const options[] = {"-optimize", "-copy", "all", nullptr};
    uint64_t carried = inputLayout.pictureLength;
    TurnedImage turnedImages[MPF_MAX_IMAGES];
    for (uint32_t k = 0; k < plan.carriedCount; k++) {
        const MpfImagePlace& image = plan.images[plan.fileOrder[k]];
        if (image.size > LARGEST_MPF_IMAGE)
            return AFTER_PICTURE_FAILED;
        std::vector<unsigned char> bytes(image.size);
        std::string turned;
        if (CopyRange(input, copy, carried, image.inputFileOffset, shift) != 0
            || ReadWhole(input, image.inputFileOffset, bytes.data(), bytes.size()) != 1
            || TurnJpegBytes(toolPath, operation, options, bytes.data(), bytes.size(), &turned) != 0)
            return AFTER_PICTURE_FAILED;
        // The JFIF marker jpegtran adds to an image that had none is not the
        // image's: it goes, and the image may fit without it.
        const size_t added = AddedJfifLength(bytes.data(), bytes.size(),
                                             reinterpret_cast<const unsigned char*>(turned.data()), turned.size());
        if (added != 0)
            turned.erase(2, added);
        if (turned.size() > bytes.size())
            return AFTER_PICTURE_FAILED;
        memcpy(bytes.data(), turned.data(), turned.size());
        memset(bytes.data() + turned.size(), 0, bytes.size() - turned.size());
        UprightImageExif(bytes.data(), turned.size(), orientation);
        if (WriteFileAt(copy, image.copyFileOffset, bytes.data(), bytes.size()) != 0)
            return AFTER_PICTURE_FAILED;
        // A maker note may point at the image as its preview.
        TurnedImage& done = turnedImages[k];
        done = {image.inputFileOffset, image.size, image.copyFileOffset, static_cast<uint32_t>(turned.size()), 0, 0};
        (void)JpegFrameSize(bytes.data(), turned.size(), &done.width, &done.height);
        carried = image.inputFileOffset + image.size;
    }
    if (CopyRange(input, copy, carried, inputLength, shift) != 0
        || CarryPreviews(input, copy, inputLayout.pictureLength, inputLength, shift, turnedImages, plan.carriedCount,
                         toolPath, operation, previews)
               != 0)
        return AFTER_PICTURE_FAILED;

    for (uint32_t i = 0; i < plan.imageCount; i++)
        SetMpfImage(copyMpf.data.data(), copyMpf.index, i, plan.images[i].size, plan.images[i].offset);
    if (!PatchReadsBack(copyMpf, plan))
        return AFTER_PICTURE_FAILED;
    return WriteFileAt(copy, copyMpf.dataFileOffset, copyMpf.data.data(), copyMpf.data.size()) == 0
               ? AFTER_PICTURE_DONE
               : AFTER_PICTURE_FAILED;
}
