// The JFIF marker jpegtran adds to a stream that had none, on byte-built heads.
#include <gtest/gtest.h>

#include <vector>

#include "../exif/jpeg_head.h"

namespace {

typedef std::vector<unsigned char> Bytes;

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

}  // namespace
