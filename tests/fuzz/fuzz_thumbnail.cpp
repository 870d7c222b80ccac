// libFuzzer target: arbitrary bytes as the head of a copy jpegtran wrote or,
// when no EXIF segment is found there, as TIFF data themselves, through
// PutExifFirst, FindExifInHead, FindOrientationInTiff, FindThumbnail,
// FindDamagedThumbnail, ThumbnailCanGrow, WriteThumbnail and DropThumbnail,
// FindMakerNotePreviews, WritePreview and SetPreviewPlace; and as an XMP
// segment's data through FindXmpOrientation. Each must stay inside the bytes it is given (every buffer is
// exactly as long as its data, so AddressSanitizer sees a step past it), and
// the writers must change only the bytes their contracts name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../exif/jpeg_head.h"
#include "../../exif/maker_note.h"
#include "../../exif/maker_note_after.h"
#include "../../exif/orientation.h"
#include "../../exif/thumbnail.h"
#include "../../exif/xmp.h"

using Bytes = std::vector<unsigned char>;

static void Check(bool holds)
{
    if (!holds)
        abort();
}

// The bytes as an XMP segment's data: a value found is a digit where it
// says, and the copy's write of '1' there leaves the same property found,
// now saying 1.
static void CheckXmp(const Bytes& data)
{
    size_t valueOffset = 0;
    const int value = FindXmpOrientation(data.data(), data.size(), &valueOffset);
    Check(value == XMP_NO_ORIENTATION || (value >= 0 && value <= 9));
    if (value == XMP_NO_ORIENTATION)
        return;
    Check(IsXmpSegment(data.data(), data.size()) == 1);
    Check(valueOffset > XMP_SIGNATURE_LENGTH + 16 && valueOffset < data.size() && data[valueOffset] == '0' + value);
    Bytes written = data;
    written[valueOffset] = '1';
    size_t again = 0;
    Check(FindXmpOrientation(written.data(), written.size(), &again) == 1 && again == valueOffset);
}

// Whether a write through `place` may change the byte at `tiffOffset`: the
// old thumbnail's bytes and its padding, and the value fields of the fields
// it sets.
static bool MayChange(const ThumbnailPlace& place, uint32_t tiffOffset)
{
    if (tiffOffset >= place.thumbnailTiffOffset
        && tiffOffset - place.thumbnailTiffOffset < place.thumbnailLength + place.paddingLength)
        return true;
    for (const ThumbnailField* field : {&place.length, &place.width, &place.height, &place.orientation}) {
        uint32_t valueOffset = field->entryTiffOffset + 8;
        uint32_t valueLength = field->type == TIFF_SHORT ? 2 : 4;
        if (field->entryTiffOffset != 0 && tiffOffset >= valueOffset && tiffOffset - valueOffset < valueLength)
            return true;
    }
    return false;
}

// FindOrientationInTiff's answer, for comparing before and after a write.
struct OrientationAnswer {
    int result;
    uint32_t valueOffset;
};

static OrientationAnswer OrientationOf(const unsigned char* tiff, uint32_t tiffLength)
{
    OrientationAnswer answer = {0, 0xFFFFFFFF};
    answer.result = FindOrientationInTiff(tiff, tiffLength, &answer.valueOffset);
    Check(answer.result >= ORIENTATION_OUT_OF_RANGE && answer.result <= 8);
    if (answer.result != ORIENTATION_NOT_FOUND) {
        Check(answer.valueOffset < tiffLength);
        if (answer.result >= 0)
            Check(tiff[answer.valueOffset] == answer.result);
    }
    return answer;
}

static void CheckField(const ThumbnailField& field, uint32_t tiffLength)
{
    if (field.entryTiffOffset != 0) {
        Check(tiffLength >= 12 && field.entryTiffOffset <= tiffLength - 12);
        Check(field.type == TIFF_SHORT || field.type == TIFF_LONG);
    }
}

// Whether a number of `place` covers the byte at `tiffOffset`.
static bool InNumber(const PreviewNumber& number, uint32_t tiffOffset)
{
    return number.tiffOffset != 0 && tiffOffset >= number.tiffOffset && tiffOffset - number.tiffOffset < number.size;
}

// The maker note's previews: each place inside the data is a JPEG there,
// apart from its own numbers; a write of the preview's own first bytes
// changes only the preview and its numbers, and leaves the same previews
// and the same Orientation found.
static void CheckPreviews(const unsigned char* tiff, uint32_t tiffLength, const OrientationAnswer& orientation)
{
    PreviewPlace places[MAX_PREVIEWS];
    const int count = FindMakerNotePreviews(tiff, tiffLength, places);
    Check(count >= 0 && count <= MAX_PREVIEWS);
    for (int i = 0; i < count; i++) {
        const PreviewPlace& place = places[i];
        for (const PreviewNumber* number : {&place.start, &place.length, &place.width, &place.height})
            Check(number->tiffOffset == 0
                  || ((number->size == 2 || number->size == 4) && number->tiffOffset <= tiffLength - number->size));
        Check(place.start.tiffOffset != 0 && place.length.tiffOffset != 0 && place.previewLength >= 2);
        if (place.previewTiffOffset >= tiffLength)
            continue;
        Check(place.previewLength <= tiffLength - place.previewTiffOffset);
        const uint32_t start = static_cast<uint32_t>(place.previewTiffOffset);
        Check(tiff[start] == 0xFF && tiff[start + 1] == 0xD8);
        // Its room: zeros after it, clear of every preview's bytes and numbers.
        Check(place.roomLength >= place.previewLength && place.roomLength <= tiffLength - start);
        for (uint32_t at = start + place.previewLength; at < start + place.roomLength; at++)
            Check(tiff[at] == 0);
        for (int j = 0; j < count; j++) {
            for (uint32_t at = start; at < start + place.roomLength; at++) {
                Check(!InNumber(places[j].start, at) && !InNumber(places[j].length, at)
                      && !InNumber(places[j].width, at) && !InNumber(places[j].height, at));
                Check(j == i || at < places[j].previewTiffOffset
                      || at - places[j].previewTiffOffset >= places[j].previewLength);
            }
        }

        // Half of it, or all of its room where that is more than its stored length.
        const uint32_t turnedLength =
            place.roomLength > place.previewLength ? place.roomLength : place.previewLength / 2 + 1;
        const Bytes turned(tiff + start, tiff + start + turnedLength);
        uint32_t width, height;
        const int framed = JpegFrameSize(turned.data(), turned.size(), &width, &height);
        Bytes written(tiff, tiff + tiffLength);
        const int result = WritePreview(written.data(), tiffLength, place, turned.data(), turnedLength);
        Check(result == 0 || result == -1);
        if (framed == 0)
            Check(result == -1);
        if (result != 0) {
            Check(memcmp(written.data(), tiff, tiffLength) == 0);
            continue;
        }
        for (uint32_t at = 0; at < tiffLength; at++) {
            const bool inPreview = at >= start && at - start < place.roomLength;
            if (!inPreview && !InNumber(place.length, at) && !InNumber(place.width, at) && !InNumber(place.height, at))
                Check(written[at] == tiff[at]);
        }
        Check(memcmp(written.data() + start, turned.data(), turnedLength) == 0);
        const OrientationAnswer after = OrientationOf(written.data(), tiffLength);
        Check(after.result == orientation.result && after.valueOffset == orientation.valueOffset);
    }
}

// The previews after the picture: each one's numbers set to a moved place
// change only those numbers, and the finder then reads the moved place; and
// the bytes themselves, as read from where a pointer leads, are a JPEG only
// by the walk, with a 00 for the first FF only where the layout writes it.
static void CheckAfterPicturePreviews(const unsigned char* tiff, uint32_t tiffLength)
{
    for (bool firstByteZero : {false, true}) {
        PreviewPlace place = {};
        place.firstByteZero = firstByteZero;
        Bytes bytes(tiff, tiff + tiffLength);
        bool zeroFirst;
        const uint64_t length = AfterPicturePreviewLength(bytes.data(), bytes.size(), place, &zeroFirst);
        Check(length <= tiffLength && (!zeroFirst || (firstByteZero && length != 0 && tiff[0] == 0x00)));
        if (length == 0)
            Check(bytes == Bytes(tiff, tiff + tiffLength));
        else
            Check(bytes[0] == 0xFF && bytes[1] == 0xD8 && memcmp(bytes.data() + 1, tiff + 1, tiffLength - 1) == 0);
    }
    PreviewPlace places[MAX_PREVIEWS];
    const int count = FindMakerNotePreviews(tiff, tiffLength, places);
    for (int i = 0; i < count; i++) {
        const PreviewPlace& place = places[i];
        if (place.previewTiffOffset < tiffLength)
            continue;
        for (uint64_t moved : {place.previewTiffOffset + 44, place.previewTiffOffset - 1, uint64_t{0xFFFFFFFFu} + 1}) {
            Bytes written(tiff, tiff + tiffLength);
            const int result = SetPreviewPlace(written.data(), tiffLength, place, moved, 2, 0, 0);
            Check(result == 0 || result == -1);
            for (uint32_t at = 0; at < tiffLength; at++) {
                if (result != 0 || (!InNumber(place.start, at) && !InNumber(place.length, at)))
                    Check(written[at] == tiff[at]);
            }
            const bool apart = place.start.tiffOffset + place.start.size <= place.length.tiffOffset
                               || place.length.tiffOffset + place.length.size <= place.start.tiffOffset;
            if (result == 0 && apart)
                Check(uint64_t{ReadPreviewNumber(written.data(), place, place.start)} + place.baseTiffOffset == moved
                      && ReadPreviewNumber(written.data(), place, place.length) == 2);
        }
    }
}

// A thumbnail found through a damaged IFD1: whole inside the data with its
// SOI, apart from IFD0's link; its unlink changes the link alone, keeps the
// Orientation, and leaves neither finder a thumbnail.
static void CheckDamaged(const Bytes& input, uint32_t tiffFileOffset, uint32_t tiffLength,
                         const OrientationAnswer& orientation)
{
    const unsigned char* tiff = input.data() + tiffFileOffset;
    ThumbnailPlace place;
    if (FindDamagedThumbnail(tiff, tiffLength, &place) == 0)
        return;
    Check(place.thumbnailLength >= 2 && place.thumbnailLength <= tiffLength
          && place.thumbnailTiffOffset <= tiffLength - place.thumbnailLength);
    Check(tiff[place.thumbnailTiffOffset] == 0xFF && tiff[place.thumbnailTiffOffset + 1] == 0xD8);
    Check(tiffLength >= 4 && place.linkTiffOffset <= tiffLength - 4);
    Check(place.linkTiffOffset + 4 <= place.thumbnailTiffOffset
          || place.linkTiffOffset >= place.thumbnailTiffOffset + place.thumbnailLength);
    Bytes dropped = input;
    unsigned char* droppedTiff = dropped.data() + tiffFileOffset;
    DropThumbnail(droppedTiff, place);
    for (size_t i = 0; i < input.size(); i++) {
        const bool inLink = i >= tiffFileOffset + place.linkTiffOffset && i - tiffFileOffset - place.linkTiffOffset < 4;
        Check(inLink ? dropped[i] == 0 : dropped[i] == input[i]);
    }
    Check(FindThumbnail(droppedTiff, tiffLength, &place) == 0 && FindDamagedThumbnail(droppedTiff, tiffLength, &place) == 0);
    const OrientationAnswer after = OrientationOf(droppedTiff, tiffLength);
    Check(after.result == orientation.result && after.valueOffset == orientation.valueOffset);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes input(data, data + size);
    CheckXmp(input);
    uint32_t tiffFileOffset = 0;
    uint32_t tiffLength = 0;
    if (FindExifInHead(input.data(), input.size(), &tiffFileOffset, &tiffLength) == 1) {
        Check(tiffFileOffset >= 12 && tiffFileOffset <= size && tiffLength <= size - tiffFileOffset);
        Check(memcmp(input.data() + tiffFileOffset - 6, "Exif\0\0", 6) == 0);
        Check(input[tiffFileOffset - 9] == 0xE1);
    } else {
        tiffFileOffset = 0;
        tiffLength = static_cast<uint32_t>(size < 0xFFFFFFFF ? size : 0xFFFFFFFF);
    }
    if (tiffFileOffset != 0) {
        // The head put in the input's order: the EXIF segment first, the
        // segments that were ahead of it right after it, the rest as it was.
        Bytes head = input;
        const size_t end = PutExifFirst(head.data(), head.size(), tiffLength + 8);
        const size_t segmentStart = tiffFileOffset - 10;
        if (segmentStart == 2) {
            Check(end == 0 && head == input);
        } else {
            const size_t segmentLength = 10 + static_cast<size_t>(tiffLength);
            Check(end == segmentStart + segmentLength);
            Check(memcmp(head.data(), input.data(), 2) == 0);
            Check(memcmp(head.data() + 2, input.data() + segmentStart, segmentLength) == 0);
            Check(memcmp(head.data() + 2 + segmentLength, input.data() + 2, segmentStart - 2) == 0);
            Check(memcmp(head.data() + end, input.data() + end, size - end) == 0);
            uint32_t movedOffset = 0, movedLength = 0;
            Check(FindExifInHead(head.data(), head.size(), &movedOffset, &movedLength) == 1);
            Check(movedOffset == 12 && movedLength == tiffLength);
            Bytes other = input;
            Check(PutExifFirst(other.data(), other.size(), tiffLength + 9) == 0 && other == input);
        }
    }
    const unsigned char* tiff = input.data() + tiffFileOffset;
    const OrientationAnswer orientation = OrientationOf(tiff, tiffLength);
    CheckPreviews(tiff, tiffLength, orientation);
    CheckAfterPicturePreviews(tiff, tiffLength);

    ThumbnailPlace place;
    if (FindThumbnail(tiff, tiffLength, &place) == 0) {
        CheckDamaged(input, tiffFileOffset, tiffLength, orientation);
        return 0;
    }
    ThumbnailPlace damaged;
    Check(FindDamagedThumbnail(tiff, tiffLength, &damaged) == 0);
    Check(place.thumbnailLength >= 2 && place.thumbnailLength <= tiffLength
          && place.thumbnailTiffOffset <= tiffLength - place.thumbnailLength);
    // Padding: 0 to 3 zero bytes that end the data right after the thumbnail.
    Check(place.paddingLength <= 3);
    if (place.paddingLength != 0) {
        Check(place.thumbnailTiffOffset + place.thumbnailLength + place.paddingLength == tiffLength);
        for (uint32_t i = tiffLength - place.paddingLength; i < tiffLength; i++)
            Check(tiff[i] == 0);
    }
    const uint32_t room = place.thumbnailLength + place.paddingLength;
    Check(tiff[place.thumbnailTiffOffset] == 0xFF && tiff[place.thumbnailTiffOffset + 1] == 0xD8);
    Check(tiffLength >= 4 && place.linkTiffOffset <= tiffLength - 4);
    Check(place.length.entryTiffOffset != 0);
    CheckField(place.length, tiffLength);
    CheckField(place.width, tiffLength);
    CheckField(place.height, tiffLength);
    CheckField(place.orientation, tiffLength);

    for (uint32_t newLength : {place.thumbnailLength, room, room + 1, 0xFFFFFFFFu}) {
        if (ThumbnailCanGrow(place, tiffLength, newLength) == 1)
            Check(place.thumbnailTiffOffset + room == tiffLength && newLength >= room
                  && static_cast<uint64_t>(tiffLength) + newLength - room <= MAX_EXIF_TIFF_LENGTH);
    }

    // The "turned" thumbnail: the old one's own bytes, whole, cut, and with
    // its padding, in a buffer of their own length.
    for (uint32_t turnedLength : {place.thumbnailLength, place.thumbnailLength / 2 + 1, room}) {
        const Bytes turned(tiff + place.thumbnailTiffOffset, tiff + place.thumbnailTiffOffset + turnedLength);
        uint32_t width;
        uint32_t height;
        const int framed = JpegFrameSize(turned.data(), turned.size(), &width, &height);

        Bytes written = input;
        unsigned char* writtenTiff = written.data() + tiffFileOffset;
        const int result = WriteThumbnail(writtenTiff, tiffLength, place, turned.data(), turnedLength);
        Check(result == (framed == 1 ? 0 : -1));
        if (result != 0) {
            Check(written == input);
            continue;
        }
        for (size_t i = 0; i < size; i++) {
            const bool inTiff = i >= tiffFileOffset && i - tiffFileOffset < tiffLength;
            if (!inTiff || !MayChange(place, static_cast<uint32_t>(i - tiffFileOffset)))
                Check(written[i] == input[i]);
        }
        Check(memcmp(writtenTiff + place.thumbnailTiffOffset, turned.data(), turnedLength) == 0);
        for (uint32_t i = turnedLength; i < room; i++)
            Check(writtenTiff[place.thumbnailTiffOffset + i] == 0);

        // A reader of the result finds the new thumbnail where the old one
        // was, and the same Orientation.
        ThumbnailPlace again;
        Check(FindThumbnail(writtenTiff, tiffLength, &again) == 1);
        Check(again.thumbnailTiffOffset == place.thumbnailTiffOffset && again.thumbnailLength == turnedLength);
        const OrientationAnswer after = OrientationOf(writtenTiff, tiffLength);
        Check(after.result == orientation.result && after.valueOffset == orientation.valueOffset);
    }

    Bytes dropped = input;
    unsigned char* droppedTiff = dropped.data() + tiffFileOffset;
    DropThumbnail(droppedTiff, place);
    for (size_t i = 0; i < size; i++) {
        const bool inLink = i >= tiffFileOffset + place.linkTiffOffset && i - tiffFileOffset - place.linkTiffOffset < 4;
        Check(inLink ? dropped[i] == 0 : dropped[i] == input[i]);
    }
    Check(FindThumbnail(droppedTiff, tiffLength, &place) == 0);
    const OrientationAnswer afterDrop = OrientationOf(droppedTiff, tiffLength);
    Check(afterDrop.result == orientation.result && afterDrop.valueOffset == orientation.valueOffset);
    return 0;
}
