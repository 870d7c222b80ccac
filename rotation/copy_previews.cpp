// The maker note's previews turned with the picture, in the copy's EXIF data:
// a camera shows its preview in playback, and tools that read embedded
// previews show it in place of the picture, so a sideways one misleads
// wherever it is met.
#include <cstring>

#include "../exif/jpeg_head.h"
#include "../exif/maker_note.h"
#include "../exif/maker_note_after.h"
#include "../exif/orientation.h"
#include "../exif/picture_end.h"
#include "../exif/thumbnail.h"
#include "../exif/tiff_bytes.h"
#include "steps.h"

// The widest preview handed to jpegtran: a maker note's preview is 640x480
// or so, and a frame that claims more (a crafted file) would make the tool
// take gigabytes to turn it, and never fit its place.
static const uint32_t LARGEST_PREVIEW_SIDE = 4096;

int TurnPreviewBytes(const std::string& toolPath, const char* operation, const unsigned char* jpeg, size_t length,
                     std::string* turned)
{
    uint32_t width, height;
    if (JpegFrameSize(jpeg, length, &width, &height) == 0 || width > LARGEST_PREVIEW_SIDE
        || height > LARGEST_PREVIEW_SIDE)
        return -1;
    // -trim: a preview's sides are not always whole blocks, and the partial
    // edge blocks would wrap to the opposite edge. -optimize: the turned
    // preview must fit the old one's space.
    static const char* const options[] = {"-trim", "-optimize", "-copy", "none", nullptr};
    if (TurnJpegBytes(toolPath, operation, options, jpeg, length, turned) != 0)
        return -1;
    // A camera's preview has no JFIF marker; the one jpegtran adds is not
    // the preview's, and its 18 bytes may be what keeps it from fitting.
    const size_t added =
        AddedJfifLength(jpeg, length, reinterpret_cast<const unsigned char*>(turned->data()), turned->size());
    if (added != 0)
        turned->erase(2, added);
    return JpegFrameSize(reinterpret_cast<const unsigned char*>(turned->data()), turned->size(), &width, &height) == 1
               ? 0
               : -1;
}

// Turns one preview inside the data and writes it over the old one. Returns
// 1 when it was written, 0 when it is left as it was.
static int TurnPreview(unsigned char* tiff, uint32_t tiffLength, const PreviewPlace& place, const std::string& toolPath,
                       const char* operation)
{
    const unsigned char* preview = tiff + place.previewTiffOffset;
    // The stream the tool is given ends at its EOI: what the stored length
    // holds after it is the place's padding.
    const size_t length = static_cast<size_t>(JpegLengthInBytes(preview, place.previewLength));
    std::string turned;
    if (length == 0 || TurnPreviewBytes(toolPath, operation, preview, length, &turned) != 0
        || turned.size() > place.roomLength)
        return 0;
    return WritePreview(tiff, tiffLength, place, reinterpret_cast<const unsigned char*>(turned.data()),
                        static_cast<uint32_t>(turned.size()))
                   == 0
               ? 1
               : 0;
}

int TurnPreviews(unsigned char* tiff, uint32_t tiffLength, const std::string& toolPath, const char* operation,
                 ThumbnailPreviews* thumbnailShared)
{
    thumbnailShared->count = 0;
    PreviewPlace places[MAX_PREVIEWS];
    const int count = FindMakerNotePreviews(tiff, tiffLength, places);
    if (count == 0)
        return 0;
    // The thumbnail's bytes are the thumbnail step's: a write there would
    // keep it from turning the thumbnail, and viewers would show it sideways.
    uint64_t thumbnailStart = 0, thumbnailSpan = 0, thumbnailLength = 0;
    const bool hasThumbnail = ThumbnailSpan(tiff, tiffLength, &thumbnailStart, &thumbnailSpan, &thumbnailLength) == 1;
    bool written[MAX_PREVIEWS] = {};
    int leftSideways = 0;
    for (int i = 0; i < count; i++) {
        const PreviewPlace& place = places[i];
        // After the picture: carried, and turned where it can be, with what
        // follows the picture.
        if (place.previewTiffOffset >= tiffLength)
            continue;
        // Bytes another pointer leads to otherwise: turning them for one
        // would cut the other short.
        if (place.overlapsAnother || (hasThumbnail && PreviewNumbersIn(place, thumbnailStart, thumbnailSpan))) {
            leftSideways = 1;
            continue;
        }
        if (thumbnailLength != 0 && place.previewTiffOffset >= thumbnailStart
            && place.previewLength <= thumbnailLength
            && place.previewTiffOffset - thumbnailStart <= thumbnailLength - place.previewLength) {
            thumbnailShared->places[thumbnailShared->count++] = place;
            continue;
        }
        if (hasThumbnail && Overlaps(place.previewTiffOffset, place.previewLength, thumbnailStart, thumbnailSpan)) {
            leftSideways = 1;
            continue;
        }
        // An alias says what the preview it repeats now says.
        if (place.aliasOf >= 0) {
            const PreviewPlace& turned = places[place.aliasOf];
            uint32_t width = 0, height = 0;
            const uint32_t length = written[place.aliasOf] ? ReadPreviewNumber(tiff, turned, turned.length) : 0;
            if (length == 0 || JpegFrameSize(tiff + turned.previewTiffOffset, length, &width, &height) == 0
                || SetPreviewPlace(tiff, tiffLength, place, place.previewTiffOffset, length, width, height) != 0)
                leftSideways = 1;
            continue;
        }
        // The copy must hold the input's very preview, as it holds its
        // Orientation.
        const bool inputs = ExifTiffLength == tiffLength
                            && memcmp(ExifSegment + place.previewTiffOffset, tiff + place.previewTiffOffset,
                                      place.previewLength)
                                   == 0;
        if (inputs && TurnPreview(tiff, tiffLength, place, toolPath, operation) == 1)
            written[i] = true;
        else
            leftSideways = 1;
    }
    return leftSideways;
}

int PointThumbnailPreviews(unsigned char* tiff, uint32_t tiffLength, const ThumbnailPreviews& shared,
                           int thumbnailTurned)
{
    if (shared.count == 0)
        return 0;
    ThumbnailPlace thumbnail;
    uint32_t width, height;
    if (thumbnailTurned == 0 || FindThumbnail(tiff, tiffLength, &thumbnail) == 0
        || JpegFrameSize(tiff + thumbnail.thumbnailTiffOffset, thumbnail.thumbnailLength, &width, &height) == 0)
        return 1;
    int leftSideways = 0;
    for (int i = 0; i < shared.count; i++) {
        if (SetPreviewPlace(tiff, tiffLength, shared.places[i], thumbnail.thumbnailTiffOffset,
                            thumbnail.thumbnailLength, width, height)
            != 0)
            leftSideways = 1;
    }
    return leftSideways;
}
