// The maker-note previews that lie after the picture (Samsung's, Minolta's):
// jpegtran changes the picture's length, the bytes after it move with it, and
// a maker note's offset that is not moved as well leads to the wrong bytes.
// Each is turned where its place allows, and its numbers are made to lead to
// it in the copy.
#include <cstring>
#include <vector>

#include "../exif/maker_note.h"
#include "../exif/maker_note_after.h"
#include "../exif/orientation.h"
#include "../exif/picture_end.h"
#include "../exif/thumbnail.h"
#include "../platform/platform.h"
#include "steps.h"

// The input's TIFF data begin right after SOI, the APP1 marker, its length
// and "Exif\0\0": the only EXIF segment read is the one first in the file.
static const uint64_t INPUT_TIFF_FILE_OFFSET = 12;

// The most bytes of a preview held in memory: a camera's is tens of
// kilobytes; a length past this is no preview to read.
static const uint32_t LARGEST_PREVIEW_LENGTH = 16u << 20;

// Where the MPF step put the image whose bytes hold the preview at
// [start, start + length) of the input, or null when none does.
static const TurnedImage* HoldingImage(const TurnedImage* images, uint32_t imageCount, uint64_t start,
                                       uint64_t length)
{
    for (uint32_t i = 0; i < imageCount; i++) {
        if (start >= images[i].inputFileOffset && length <= images[i].inputSize
            && start - images[i].inputFileOffset <= images[i].inputSize - length)
            return &images[i];
    }
    return nullptr;
}

static bool OverlapsAnImage(const TurnedImage* images, uint32_t imageCount, uint64_t start, uint64_t length)
{
    for (uint32_t i = 0; i < imageCount; i++) {
        if (start < images[i].inputFileOffset + images[i].inputSize && images[i].inputFileOffset < start + length)
            return true;
    }
    return false;
}

// Whether the preview's numbers can give `copyFileOffset` once the EXIF
// segment has grown by as much as it may: else the preview is not touched.
static bool StartFits(const PreviewPlace& place, uint64_t copyFileOffset)
{
    const uint64_t most = place.start.size == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint64_t lowest = INPUT_TIFF_FILE_OFFSET + place.baseTiffOffset;
    return copyFileOffset >= lowest && copyFileOffset - lowest + MAX_EXIF_TIFF_LENGTH <= most;
}

// How many zero bytes after `from` a turned preview may take, `wanted` at
// most: the space an earlier turn left after a shorter one, up to `to`, the
// next thing the step knows of (another preview, an MPF image, the input's
// end). Zeros that stop at a byte nothing claims may begin a trailer's own
// field (a video box's big-endian length starts 00 00): the last
// UNCLAIMED_ZEROS_KEPT of them stay its. Up to the input's end any length
// fits (*anyLength). Read in pieces, never past what can count, so that a
// long trailer costs no memory. Returns the count, or -1 when a read fails.
static int64_t ZerosAfter(HeldFile* input, uint64_t from, uint64_t to, uint64_t wanted, uint64_t inputLength,
                          bool* anyLength)
{
    *anyLength = false;
    const uint64_t stop = to - from > wanted + UNCLAIMED_ZEROS_KEPT ? from + wanted + UNCLAIMED_ZEROS_KEPT : to;
    std::vector<unsigned char> piece(1 << 16);
    for (uint64_t at = from; at < stop;) {
        const size_t length = stop - at < piece.size() ? static_cast<size_t>(stop - at) : piece.size();
        if (ReadWhole(input, at, piece.data(), length) != 1)
            return -1;
        for (size_t i = 0; i < length; i++) {
            if (piece[i] != 0) {
                const uint64_t zeros = at + i - from;
                return zeros > UNCLAIMED_ZEROS_KEPT ? static_cast<int64_t>(zeros - UNCLAIMED_ZEROS_KEPT) : 0;
            }
        }
        at += length;
    }
    *anyLength = stop == to && to == inputLength;
    return static_cast<int64_t>(stop - from < wanted ? stop - from : wanted);
}

// The first byte at or after `end` that something the after-picture step
// knows of claims: another preview's stored bytes, an image of the MPF
// index, or the input's end.
static uint64_t NextClaimed(const PreviewPlace* places, int count, int self, const TurnedImage* images,
                            uint32_t imageCount, uint64_t end, uint64_t inputLength)
{
    uint64_t next = inputLength;
    for (int i = 0; i < count; i++) {
        const uint64_t start = INPUT_TIFF_FILE_OFFSET + places[i].previewTiffOffset;
        if (i != self && start + places[i].previewLength > end && start < next)
            next = start > end ? start : end;
    }
    for (uint32_t i = 0; i < imageCount; i++) {
        const uint64_t start = images[i].inputFileOffset;
        if (start + images[i].inputSize > end && start < next)
            next = start > end ? start : end;
    }
    return next;
}

int CarryPreviews(HeldFile* input, HeldFile* copy, uint64_t inputPictureLength, uint64_t inputLength, int64_t shift,
                  const TurnedImage* images, uint32_t imageCount, const std::string& toolPath, const char* operation,
                  AfterPicturePreviews* carried)
{
    carried->count = 0;
    carried->leftSideways = 0;
    PreviewPlace places[MAX_PREVIEWS];
    const int count = ExifTiffLength != 0 ? FindMakerNotePreviews(ExifSegment, ExifTiffLength, places) : 0;
    // Where each place went in *carried, for its aliases to follow; -1 for none.
    int carriedAs[MAX_PREVIEWS];
    for (int i = 0; i < count; i++) {
        const PreviewPlace& place = places[i];
        carriedAs[i] = -1;
        // Inside the segment: the EXIF step's.
        if (place.previewTiffOffset < ExifTiffLength)
            continue;
        // An alias leads where the preview it repeats now lies.
        if (place.aliasOf >= 0) {
            if (carriedAs[place.aliasOf] >= 0) {
                AfterPicturePreview& alias = carried->previews[carried->count];
                alias = carried->previews[carriedAs[place.aliasOf]];
                alias.place = place;
                carriedAs[i] = carried->count++;
            }
            continue;
        }
        const uint64_t start = INPUT_TIFF_FILE_OFFSET + place.previewTiffOffset;
        // A pointer past the file's end, or to more than a preview holds,
        // leads to no preview: nothing of it is touched.
        if (start > inputLength || place.previewLength > inputLength - start
            || place.previewLength > LARGEST_PREVIEW_LENGTH)
            continue;
        std::vector<unsigned char> bytes(place.previewLength);
        if (ReadWhole(input, start, bytes.data(), bytes.size()) != 1)
            return -1;
        bool zeroFirst;
        const uint64_t jpegLength = AfterPicturePreviewLength(bytes.data(), bytes.size(), place, &zeroFirst);
        if (jpegLength == 0)
            continue;
        // Bytes another pointer leads to otherwise: its numbers stay as they are.
        if (place.overlapsAnother) {
            carried->leftSideways = 1;
            continue;
        }
        AfterPicturePreview& moved = carried->previews[carried->count];
        moved.place = place;
        moved.length = place.previewLength;
        moved.width = 0;
        moved.height = 0;
        // Before the picture's end (in another segment, or in the picture's
        // own data) it is no preview after the picture: left as it is.
        if (start < inputPictureLength) {
            carried->leftSideways = 1;
            continue;
        }
        // An image of the MPF index: turned by the MPF step, where its
        // pointer now leads.
        if (const TurnedImage* image = HoldingImage(images, imageCount, start, place.previewLength)) {
            moved.copyFileOffset = image->copyFileOffset;
            moved.length = image->turnedLength;
            moved.width = image->width;
            moved.height = image->height;
            if (StartFits(place, moved.copyFileOffset))
                carriedAs[i] = carried->count++;
            else
                carried->leftSideways = 1;
            continue;
        }
        moved.copyFileOffset = static_cast<uint64_t>(static_cast<int64_t>(start) + shift);
        // Part of it rewritten by the MPF step: no preview is left there.
        if (OverlapsAnImage(images, imageCount, start, place.previewLength) || !StartFits(place, moved.copyFileOffset)) {
            carried->leftSideways = 1;
            continue;
        }
        carriedAs[i] = carried->count++;
        std::string turned;
        bool fits = TurnPreviewBytes(toolPath, operation, bytes.data(), static_cast<size_t>(jpegLength), &turned) == 0;
        if (fits && turned.size() > place.previewLength) {
            // Its room: the zeros after it that nothing else claims.
            const uint64_t end = start + place.previewLength;
            const uint64_t wanted = turned.size() - place.previewLength;
            bool anyLength;
            const int64_t zeros =
                ZerosAfter(input, end, NextClaimed(places, count, i, images, imageCount, end, inputLength), wanted,
                           inputLength, &anyLength);
            if (zeros < 0)
                return -1;
            fits = anyLength || static_cast<uint64_t>(zeros) == wanted;
        }
        if (!fits) {
            // Its bytes stay as they came, now at the offset that leads to them.
            carried->leftSideways = 1;
            continue;
        }
        // The preview's own space, the rest of it zeroed; it may take the
        // zeros after it, and one that ends the file any length.
        std::vector<unsigned char> written(turned.size() > bytes.size() ? turned.size() : bytes.size(), 0);
        memcpy(written.data(), turned.data(), turned.size());
        (void)JpegFrameSize(written.data(), turned.size(), &moved.width, &moved.height);
        // Written back as the camera writes it.
        if (zeroFirst)
            written[0] = 0x00;
        if (WriteFileAt(copy, moved.copyFileOffset, written.data(), written.size()) != 0)
            return -1;
        moved.length = static_cast<uint32_t>(turned.size());
    }
    return 0;
}

int PointCarriedPreviews(unsigned char* tiff, uint32_t tiffLength, uint32_t tiffFileOffset,
                         const AfterPicturePreviews& carried, uint32_t grownBy)
{
    if (carried.count == 0)
        return carried.leftSideways;
    int leftSideways = carried.leftSideways;
    // The thumbnail's bytes are the thumbnail step's, turned or unlinked by now.
    uint64_t thumbnailStart = 0, thumbnailSpan = 0;
    const bool hasThumbnail = ThumbnailSpan(ExifSegment, ExifTiffLength, &thumbnailStart, &thumbnailSpan) == 1;
    for (int i = 0; i < carried.count; i++) {
        const AfterPicturePreview& moved = carried.previews[i];
        const PreviewPlace& place = moved.place;
        if (hasThumbnail && PreviewNumbersIn(place, thumbnailStart, thumbnailSpan)) {
            leftSideways = 1;
            continue;
        }
        // The copy's numbers must be the input's: anything else there is not
        // the program's to change.
        const bool inputs = place.start.tiffOffset + place.start.size <= tiffLength
                            && place.length.tiffOffset + place.length.size <= tiffLength
                            && ReadPreviewNumber(tiff, place, place.start)
                                   == ReadPreviewNumber(ExifSegment, place, place.start)
                            && ReadPreviewNumber(tiff, place, place.length)
                                   == ReadPreviewNumber(ExifSegment, place, place.length);
        const uint64_t previewFileOffset = moved.copyFileOffset + grownBy;
        if (!inputs || previewFileOffset < tiffFileOffset
            || SetPreviewPlace(tiff, tiffLength, place, previewFileOffset - tiffFileOffset, moved.length, moved.width,
                               moved.height)
                   != 0)
            leftSideways = 1;
    }
    return leftSideways;
}
