// The copy's EXIF data made to tell the truth about its turned picture:
// Orientation 1, and the camera's thumbnail turned with the picture. Every
// offset comes from the copy itself, never from the input: jpegtran writes
// its own JFIF or Adobe marker ahead of the copied ones where it needs one.
#include <cstring>
#include <vector>

#include "../exif/orientation.h"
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

// Turns the input's thumbnail and puts it in the copy's TIFF data, where the
// copy still holds the input's thumbnail; unlinks it where it cannot be
// turned or does not fit. Returns 1 when it was unlinked, 0 otherwise.
static int TurnThumbnail(unsigned char* copyTiff, uint32_t copyTiffLength, const std::string& toolPath,
                         const char* operation)
{
    ThumbnailPlace inputPlace, copyPlace;
    if (FindThumbnail(ExifSegment, ExifTiffLength, &inputPlace) == 0
        || FindThumbnail(copyTiff, copyTiffLength, &copyPlace) == 0)
        return 0;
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
    std::string turned;
    int status = TurnJpegBytes(toolPath, operation, options, thumbnail, inputPlace.thumbnailLength, &turned);
    if (status == 0 && turned.size() <= copyPlace.thumbnailLength
        && WriteThumbnail(copyTiff, copyTiffLength, copyPlace, reinterpret_cast<const unsigned char*>(turned.data()),
                          static_cast<uint32_t>(turned.size()))
               == 0)
        return 0;
    // A preview shown sideways is worse than none.
    DropThumbnail(copyTiff, copyPlace);
    return 1;
}

int UprightCopyExif(HeldFile* copy, int orientation, const std::string& toolPath, const char* operation,
                    int* thumbnailDropped)
{
    *thumbnailDropped = 0;
    std::vector<unsigned char> head;
    uint32_t tiffFileOffset, tiffLength, valueTiffOffset;
    if (ReadHead(copy, COPY_HEAD_LENGTH, &head) != 0
        || FindExifInHead(head.data(), head.size(), &tiffFileOffset, &tiffLength) == 0)
        return COPY_EXIF_FAILED;
    unsigned char* tiff = head.data() + tiffFileOffset;
    // A turned copy whose tag still says "turn me" shows wrong everywhere.
    if (FindOrientationInTiff(tiff, tiffLength, &valueTiffOffset) != orientation)
        return COPY_EXIF_FAILED;
    tiff[valueTiffOffset] = 1;
    int dropped = TurnThumbnail(tiff, tiffLength, toolPath, operation);
    if (WriteFileAt(copy, tiffFileOffset, tiff, tiffLength) != 0)
        return COPY_EXIF_FAILED;
    if (UprightCopyXmp(copy, orientation) != COPY_EXIF_DONE)
        return COPY_EXIF_FAILED;
    *thumbnailDropped = dropped;
    return COPY_EXIF_DONE;
}
