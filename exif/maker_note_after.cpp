// The preview after the picture, as the file holds it and as the turned
// file must point at it.
#include "maker_note_after.h"

#include "picture_end.h"

uint64_t AfterPicturePreviewLength(unsigned char* bytes, size_t length, const PreviewPlace& place, bool* zeroFirst)
{
    *zeroFirst = false;
    if (length < 2 || bytes[1] != 0xD8)
        return 0;
    if (bytes[0] == 0x00 && place.firstByteZero) {
        bytes[0] = 0xFF;
        *zeroFirst = true;
    }
    const uint64_t jpeg = bytes[0] == 0xFF ? JpegLengthInBytes(bytes, length) : 0;
    // No JPEG: the bytes go back as they came.
    if (jpeg == 0 && *zeroFirst) {
        bytes[0] = 0x00;
        *zeroFirst = false;
    }
    return jpeg;
}

// Whether a number lies whole inside the data (or is none), and holds `value`.
static bool NumberTakes(const PreviewNumber& number, uint32_t tiffLength, uint64_t value)
{
    if (number.tiffOffset == 0)
        return true;
    if ((number.size != 2 && number.size != 4) || number.size > tiffLength || number.tiffOffset > tiffLength - number.size)
        return false;
    return value <= (number.size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
}

int SetPreviewPlace(unsigned char* tiff, uint32_t tiffLength, const PreviewPlace& place, uint64_t previewTiffOffset,
                    uint32_t length, uint32_t width, uint32_t height)
{
    if (place.start.tiffOffset == 0 || place.length.tiffOffset == 0 || previewTiffOffset < place.baseTiffOffset)
        return -1;
    const uint64_t start = previewTiffOffset - place.baseTiffOffset;
    const bool sized = width != 0 && height != 0;
    if (!NumberTakes(place.start, tiffLength, start) || !NumberTakes(place.length, tiffLength, length)
        || (sized && (!NumberTakes(place.width, tiffLength, width) || !NumberTakes(place.height, tiffLength, height))))
        return -1;
    WritePreviewNumber(tiff, place, place.start, static_cast<uint32_t>(start));
    WritePreviewNumber(tiff, place, place.length, length);
    if (sized) {
        WritePreviewNumber(tiff, place, place.width, width);
        WritePreviewNumber(tiff, place, place.height, height);
    }
    return 0;
}
