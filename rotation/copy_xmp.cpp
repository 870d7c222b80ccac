// The copy's XMP packet made to agree with its EXIF data: software that
// reads XMP first would otherwise turn the upright picture once more. The
// segments are read from the copy itself, as jpegtran laid them out: an XMP
// segment may lie after a full 64 KiB EXIF segment and an ICC profile, past
// any head read before.
#include <vector>

#include "../exif/xmp.h"
#include "../platform/platform.h"
#include "steps.h"

int UprightCopyXmp(HeldFile* copy, int orientation)
{
    // From the SOI on, each segment's marker and length up to SOS; only an
    // APP1 that begins as XMP is read whole. Anything that is no segment
    // ends the walk: the tool's output has its frame there.
    std::vector<unsigned char> data;
    uint64_t offset = 2;
    for (;;) {
        unsigned char head[4];
        int read = ReadWhole(copy, offset, head, sizeof head);
        if (read < 0)
            return COPY_EXIF_FAILED;
        const unsigned marker = head[1];
        const uint32_t length = static_cast<uint32_t>(head[2]) << 8 | head[3];
        if (read == 0 || head[0] != 0xFF || marker == 0xDA || marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD9)
            || length < 2)
            return COPY_EXIF_DONE;
        const uint64_t dataOffset = offset + 4;
        offset = dataOffset + length - 2;
        if (marker != 0xE1 || length - 2 < XMP_SIGNATURE_LENGTH)
            continue;

        data.resize(XMP_SIGNATURE_LENGTH);
        read = ReadWhole(copy, dataOffset, data.data(), data.size());
        if (read < 0)
            return COPY_EXIF_FAILED;
        if (read == 0)
            return COPY_EXIF_DONE;
        if (IsXmpSegment(data.data(), data.size()) == 0)
            continue;
        data.resize(length - 2);
        read = ReadWhole(copy, dataOffset, data.data(), data.size());
        if (read < 0)
            return COPY_EXIF_FAILED;
        if (read == 0)
            return COPY_EXIF_DONE;
        size_t valueOffset;
        if (FindXmpOrientation(data.data(), data.size(), &valueOffset) != orientation)
            continue;
        const unsigned char upright = '1';
        if (WriteFileAt(copy, dataOffset + valueOffset, &upright, 1) != 0)
            return COPY_EXIF_FAILED;
    }
}
