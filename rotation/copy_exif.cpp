// The copy's EXIF data made to tell the truth about its turned picture:
// Orientation 1, and the camera's thumbnail turned with the picture; and its
// head in the input's order, as jpegtran writes its own Adobe marker ahead
// of the copied ones where it needs one. Every offset comes from the copy
// itself, never from the input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../exif/jpeg_head.h"
#include "../exif/mpf.h"
#include "../exif/orientation.h"
#include "../exif/picture_end.h"
#include "../exif/thumbnail.h"
#include "../platform/platform.h"
#include "steps.h"

// The copy's first bytes hold its EXIF segment: jpegtran puts nothing ahead
// of it but its own JFIF APP0 and Adobe APP14, far shorter than this margin.
static const size_t COPY_HEAD_LENGTH = 65536 + 4096;

// The widest thumbnail turned: EXIF asks for 160x120, and the largest a
// camera's segment of 64 KB holds is far below this.
static const uint32_t LARGEST_THUMBNAIL_SIDE = 2048;

// Reads up to `length` bytes from the start of `file` into `bytes`.
// Returns 0, or -1 on a read error.
static int ReadHead(HeldFile* file, size_t length, std::vector<unsigned char>* bytes)
{
    bytes->resize(length);
    size_t got = 0;
    while (got < length) {
        long count = ReadFileAt(file, got, bytes->data() + got, length - got);
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        got += static_cast<size_t>(count);
    }
    bytes->resize(got);
    return 0;
}

// A thumbnail that viewers find through an IFD1 too damaged to be written
// through (its count runs into the thumbnail) is unlinked from the copy's
// TIFF data (`tiffLength` bytes at `copyTiff`), where the copy holds the
// very thumbnail the input does: shown, it would be sideways. Returns 1
// when it was unlinked, 0 otherwise.
static int DropDamagedThumbnail(unsigned char* copyTiff, uint32_t tiffLength)
{
    ThumbnailPlace inputPlace, copyPlace;
    if (FindDamagedThumbnail(ExifSegment, ExifTiffLength, &inputPlace) == 0
        || FindDamagedThumbnail(copyTiff, tiffLength, &copyPlace) == 0
        || copyPlace.thumbnailLength != inputPlace.thumbnailLength
        || memcmp(copyTiff + copyPlace.thumbnailTiffOffset, ExifSegment + inputPlace.thumbnailTiffOffset,
                  inputPlace.thumbnailLength) != 0)
        return 0;
    DropThumbnail(copyTiff, copyPlace);
    return 1;
}

// Turns the input's thumbnail and puts it in the copy's TIFF data (the
// `*tiffLength` bytes at `tiffFileOffset` in `head`), where the copy still
// holds the input's thumbnail; one that no longer fits its place and
// padding but ends the data with them gets room by the data's growing at
// their end (`*grownBy` bytes, *tiffLength and the APP1's length field with
// them); unlinks it where it cannot be turned or made to fit, or viewers
// find it through a damaged IFD1. Returns 1 when it was unlinked, 0
// otherwise; *turned is 1 when the turned one was written.
static int TurnThumbnail(std::vector<unsigned char>* head, uint32_t tiffFileOffset, uint32_t* tiffLength,
                         const std::string& toolPath, const char* operation, uint32_t* grownBy, int* turned)
{
    *grownBy = 0;
    *turned = 0;
    unsigned char* copyTiff = head->data() + tiffFileOffset;
    ThumbnailPlace inputPlace, copyPlace;
    if (FindThumbnail(ExifSegment, ExifTiffLength, &inputPlace) == 0
        || FindThumbnail(copyTiff, *tiffLength, &copyPlace) == 0)
        return DropDamagedThumbnail(copyTiff, *tiffLength);
    // The copy must hold the very thumbnail the input does, as the reset
    // checks its byte: anything else there is not the program's to change.
    const unsigned char* thumbnail = ExifSegment + inputPlace.thumbnailTiffOffset;
    if (copyPlace.thumbnailLength != inputPlace.thumbnailLength
        || memcmp(copyTiff + copyPlace.thumbnailTiffOffset, thumbnail, inputPlace.thumbnailLength) != 0)
        return 0;
    // A thumbnail's frame is small; one that claims a huge frame (a crafted
    // file) would make jpegtran take gigabytes to turn it, and never fit.
    uint32_t width, height;
    if (JpegFrameSize(thumbnail, inputPlace.thumbnailLength, &width, &height) == 0 || width > LARGEST_THUMBNAIL_SIDE
        || height > LARGEST_THUMBNAIL_SIDE) {
        DropThumbnail(copyTiff, copyPlace);
        return 1;
    }

    // -trim: a thumbnail's sides are rarely whole blocks, and the partial
    // edge blocks would wrap to the opposite edge. -optimize: the turned
    // thumbnail must fit the old one's space.
    static const char* const options[] = {"-trim", "-optimize", "-copy", "none", nullptr};
    std::string turnedJpeg;
    int status = TurnJpegBytes(toolPath, operation, options, thumbnail, inputPlace.thumbnailLength, &turnedJpeg);
    // A camera's thumbnail has no JFIF marker, and its 18 bytes are what a
    // turn with optimized tables runs over by.
    const size_t added = status == 0 ? AddedJfifLength(thumbnail, inputPlace.thumbnailLength,
                                                       reinterpret_cast<const unsigned char*>(turnedJpeg.data()),
                                                       turnedJpeg.size())
                                     : 0;
    if (added != 0)
        turnedJpeg.erase(2, added);
    const uint32_t turnedLength = static_cast<uint32_t>(turnedJpeg.size() < UINT32_MAX ? turnedJpeg.size() : UINT32_MAX);
    const unsigned char* turnedBytes = reinterpret_cast<const unsigned char*>(turnedJpeg.data());
    if (status == 0 && uint64_t{turnedLength} <= uint64_t{copyPlace.thumbnailLength} + copyPlace.paddingLength
        && WriteThumbnail(copyTiff, *tiffLength, copyPlace, turnedBytes, turnedLength) == 0) {
        *turned = 1;
        return 0;
    }
    // The last thing in the EXIF data may take more room: the segment grows
    // at its end by what the turned one needs beyond the old one and its
    // padding, and what follows it in the copy moves on.
    if (status == 0 && JpegFrameSize(turnedBytes, turnedLength, &width, &height) == 1
        && ThumbnailCanGrow(copyPlace, *tiffLength, turnedLength) == 1) {
        const uint32_t more = turnedLength - copyPlace.thumbnailLength - copyPlace.paddingLength;
        head->insert(head->begin() + tiffFileOffset + *tiffLength, more, 0);
        copyTiff = head->data() + tiffFileOffset;
        ThumbnailPlace grown = copyPlace;
        grown.thumbnailLength = turnedLength;
        grown.paddingLength = 0;
        if (WriteThumbnail(copyTiff, *tiffLength + more, grown, turnedBytes, turnedLength) == 0) {
            *tiffLength += more;
            *grownBy = more;
            // FF E1 | length (2) | "Exif\0\0": the field counts itself and
            // the identifier too.
            const uint32_t segmentLength = *tiffLength + 8;
            (*head)[tiffFileOffset - 8] = static_cast<unsigned char>(segmentLength >> 8);
            (*head)[tiffFileOffset - 7] = static_cast<unsigned char>(segmentLength & 0xFF);
            *turned = 1;
            return 0;
        }
        head->erase(head->begin() + tiffFileOffset + *tiffLength, head->begin() + tiffFileOffset + *tiffLength + more);
        copyTiff = head->data() + tiffFileOffset;
    }
    // A preview shown sideways is worse than none.
    DropThumbnail(copyTiff, copyPlace);
    return 1;
}

// Moves the copy's bytes from `from` to its end `distance` bytes on, from
// the end backwards so that nothing is overwritten before it is read.
// Returns 0, or -1 when a read or write fails.
static int MoveCopyOn(HeldFile* copy, uint64_t from, uint32_t distance)
{
    uint64_t end;
    if (HeldFileLength(copy, &end) != 0)
        return -1;
    std::vector<unsigned char> buffer(1 << 16);
    while (end > from) {
        const size_t length = end - from < buffer.size() ? static_cast<size_t>(end - from) : buffer.size();
        if (ReadWhole(copy, end - length, buffer.data(), length) != 1
            || WriteFileAt(copy, end - length + distance, buffer.data(), length) != 0)
            return -1;
        end -= length;
    }
    return 0;
}

// The copy's picture grew by `grownBy` bytes with its EXIF segment: an MPF
// index that gives the picture's length (image 1's size, as the after-picture
// step set it) gives the new one. Its other offsets count from the MP header,
// which moved with the images. Returns 0, or -1 when a read or write fails.
static int GrowPictureInMpfIndex(HeldFile* copy, uint32_t grownBy)
{
    PictureLayout layout;
    const int found = FindPictureEnd(ReadHeld, copy, &layout);
    if (found == PICTURE_END_READ_ERROR)
        return -1;
    if (found != PICTURE_END_FOUND || layout.mpfSegmentOffset == 0 || layout.mpfSegmentLength < 2)
        return 0;
    std::vector<unsigned char> data(layout.mpfSegmentLength - 2);
    const uint64_t dataFileOffset = layout.mpfSegmentOffset + MPF_DATA_FILE_OFFSET;
    if (ReadWhole(copy, dataFileOffset, data.data(), data.size()) != 1)
        return -1;
    MpfIndex index;
    if (ParseMpfIndex(data.data(), static_cast<uint32_t>(data.size()), &index) != MPF_INDEX_READ)
        return 0;
    const MpfImage& picture = index.images[0];
    if (static_cast<uint64_t>(picture.size) + grownBy != layout.pictureLength)
        return 0;
    // The index counts in 32 bits: a picture grown past them has no true size.
    if (layout.pictureLength > UINT32_MAX)
        return -1;
    SetMpfImage(data.data(), index, 0, static_cast<uint32_t>(layout.pictureLength), picture.offset);
    return WriteFileAt(copy, dataFileOffset, data.data(), data.size());
}

int UprightCopyExif(HeldFile* copy, int orientation, const std::string& toolPath, const char* operation,
                    const AfterPicturePreviews& afterPicture, int* thumbnailDropped, int* previewLeftSideways)
{
    *thumbnailDropped = 0;
    *previewLeftSideways = 0;
    std::vector<unsigned char> head;
    uint32_t tiffFileOffset, tiffLength, valueTiffOffset;
    if (ReadHead(copy, COPY_HEAD_LENGTH, &head) != 0)
        return COPY_EXIF_FAILED;
    // The copy begins SOI, APP1 as the input did, or its next turn would not
    // find the Orientation where it looks.
    size_t rewrittenEnd = ExifTiffLength != 0 ? PutExifFirst(head.data(), head.size(), ExifTiffLength + 8) : 0;
    if (FindExifInHead(head.data(), head.size(), &tiffFileOffset, &tiffLength) == 0)
        return COPY_EXIF_FAILED;
    if (rewrittenEnd == 0)
        rewrittenEnd = static_cast<size_t>(tiffFileOffset) + tiffLength;
    unsigned char* tiff = head.data() + tiffFileOffset;
    // A turned copy whose tag still says "turn me" shows wrong everywhere.
    if (FindOrientationInTiff(tiff, tiffLength, &valueTiffOffset) != orientation)
        return COPY_EXIF_FAILED;
    tiff[valueTiffOffset] = 1;
    ThumbnailPreviews thumbnailShared;
    const int previewsLeft = TurnPreviews(tiff, tiffLength, toolPath, operation, &thumbnailShared);
    uint32_t grownBy;
    int thumbnailTurned;
    int dropped = TurnThumbnail(&head, tiffFileOffset, &tiffLength, toolPath, operation, &grownBy, &thumbnailTurned);
    // A preview that is the thumbnail leads to the turned one, grown or not.
    const int sharedLeft =
        PointThumbnailPreviews(head.data() + tiffFileOffset, tiffLength, thumbnailShared, thumbnailTurned);
    // The previews after the picture moved with it, and on by the segment's growth.
    const int afterLeft =
        PointCarriedPreviews(head.data() + tiffFileOffset, tiffLength, tiffFileOffset, afterPicture, grownBy);
    // What follows the rewritten head makes room before the head is written
    // over its first bytes.
    if (grownBy != 0 && MoveCopyOn(copy, rewrittenEnd, grownBy) != 0)
        return COPY_EXIF_FAILED;
    if (WriteFileAt(copy, 2, head.data() + 2, rewrittenEnd + grownBy - 2) != 0)
        return COPY_EXIF_FAILED;
    if (grownBy != 0 && GrowPictureInMpfIndex(copy, grownBy) != 0)
        return COPY_EXIF_FAILED;
    if (UprightCopyXmp(copy, orientation) != COPY_EXIF_DONE)
        return COPY_EXIF_FAILED;
    *thumbnailDropped = dropped;
    *previewLeftSideways = previewsLeft | sharedLeft | afterLeft;
    return COPY_EXIF_DONE;
}
