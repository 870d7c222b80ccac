// The JFIF marker jpegtran adds to a stream that had none, and the copy's head
// given back the input's order, on byte-built heads.
#include <gtest/gtest.h>

#include <vector>

#include "../exif/jpeg_head.h"
#include "../exif/orientation.h"
#include "jpeg_builder.h"

namespace {

// FF D8, then a JFIF APP0 whose length field says `length`, then SOF0's marker.
Bytes JfifHead(unsigned length)
{
    Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                  'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xC0};
    return head;
}

TEST(AddedJfif, TakenOnlyWhenTheToolAddedIt)
{
    const Bytes camera = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};  // a camera's thumbnail: tables first
    const Bytes exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10};
    Bytes notJfif = JfifHead(16);
    notJfif[6] = 'X';
    Bytes cut = JfifHead(16);
    cut.resize(11);
    struct Case {
        const char* name;
        Bytes original, turned;
        size_t expected;
    } cases[] = {
        {"added to a head of tables", camera, JfifHead(16), 18},
        {"added ahead of an EXIF segment", exif, JfifHead(16), 18},
        {"the original had its own APP0", JfifHead(16), JfifHead(16), 0},
        {"the original is too short to tell", Bytes{0xFF, 0xD8}, JfifHead(16), 18},
        {"the turned stream has none", camera, camera, 0},
        {"an APP0 that is no JFIF", camera, notJfif, 0},
        {"a length below the identifier", camera, JfifHead(6), 0},
        {"a length past the stream", camera, JfifHead(19), 0},
        {"a length that just fits", camera, JfifHead(18), 20},
        {"a stream cut inside the identifier", camera, cut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddedJfifLength(c.original.data(), c.original.size(), c.turned.data(), c.turned.size()), c.expected);
    }
}

// A copy as jpegtran writes it: SOI, its own segments, the copied EXIF APP1,
// then the rest; given back, it begins SOI, APP1 with the tool's segments
// after the APP1 in their order, the Orientation byte at the input's offset
// and every byte past the moved ones as it was.
TEST(PutExifFirst, MovesTheToolsSegmentsBehindTheExifSegment)
{
    const Bytes soi = {0xFF, 0xD8};
    ThumbnailExifLayout layout;
    layout.bigEndian = true;
    const Bytes app1 = ExifWithThumbnail(layout, FrameOnlyJpeg(160, 120));
    const size_t valueFileOffset = 12 + BuildThumbnailTiff(layout, FrameOnlyJpeg(160, 120)).orientationValueOffset;
    const uint32_t inputLength = static_cast<uint32_t>(app1.size() - 2);
    const Bytes rest = {0xFF, 0xDB, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xD9};
    const Bytes xmp = Concat({0xFF, 0xE1, 0x00, 0x0A}, Bytes(8, 'x'));
    const Bytes adobe = AdobeSegment(2);
    const Bytes cutApp1(app1.begin(), app1.end() - 1);
    struct Case {
        const char* name;
        Bytes ahead;         // the segments between SOI and the EXIF APP1
        Bytes exif;          // the APP1 as the copy holds it
        uint32_t inputLength;
        bool moved;
    } cases[] = {
        {"Adobe APP14 (CMYK, YCCK, RGB)", adobe, app1, inputLength, true},
        {"JFIF APP0 and Adobe APP14", Concat(JfifSegment(), adobe), app1, inputLength, true},
        {"an XMP APP1 and Adobe APP14", Concat(xmp, adobe), app1, inputLength, true},
        {"nothing ahead", Bytes(), app1, inputLength, false},
        {"an EXIF segment of another length than the input's", adobe, app1, inputLength + 1, false},
        {"a DQT ahead", rest, app1, inputLength, false},
        {"the EXIF segment cut by the head's end", adobe, cutApp1, inputLength, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes copy = Concat(Concat(Concat(soi, c.ahead), c.exif), c.exif.size() == app1.size() ? rest : Bytes());
        Bytes head = copy;
        const size_t end = PutExifFirst(head.data(), head.size(), c.inputLength);
        if (!c.moved) {
            EXPECT_EQ(end, 0u);
            EXPECT_EQ(head, copy);
            continue;
        }
        EXPECT_EQ(end, 2 + c.ahead.size() + app1.size());
        EXPECT_EQ(head, Concat(Concat(Concat(soi, app1), c.ahead), rest));
        uint32_t tiffFileOffset = 0, tiffLength = 0, valueTiffOffset = 0;
        ASSERT_EQ(FindExifInHead(head.data(), head.size(), &tiffFileOffset, &tiffLength), 1);
        EXPECT_EQ(tiffFileOffset, 12u);
        EXPECT_EQ(FindOrientationInTiff(head.data() + tiffFileOffset, tiffLength, &valueTiffOffset), 6);
        EXPECT_EQ(tiffFileOffset + valueTiffOffset, valueFileOffset);
        EXPECT_EQ(PutExifFirst(head.data(), head.size(), c.inputLength), 0u) << "a second pass moves nothing";
    }
}

}  // namespace
