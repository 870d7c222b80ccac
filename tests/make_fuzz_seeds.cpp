// Writes the unit tests' kinds of byte-built headers into a folder, as the
// fuzzers' seeds: both byte orders, the entry first or among others, an IFD1,
// and the shapes at the edges of the layout; and heads of copies as jpegtran
// writes them, with a thumbnail in IFD1 of each shape.
#include <cstdio>
#include <string>

#include "jpeg_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    auto put = [&](const Bytes& bytes) {
        if (WriteBytes(folder + "/seed-" + std::to_string(written) + ".jpg", bytes))
            written++;
    };
    for (bool big : {false, true}) {
        for (uint16_t value : {0, 1, 6, 8, 9}) {
            ExifLayout single;
            single.bigEndian = big;
            single.ifd0 = {ShortEntry(big, TAG_ORIENTATION, value)};
            put(BuildJpeg(single));
        }
        ExifLayout many;
        many.bigEndian = big;
        many.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2), ShortEntry(big, TAG_ORIENTATION, 3)};
        many.ifd1 = {ShortEntry(big, TAG_ORIENTATION, 5)};
        many.tiffTail = Bytes(16, 0);
        many.afterSegment = {0xFF, 0xDB, 0x00, 0x43};
        put(BuildJpeg(many));

        ExifLayout noEntries;
        noEntries.bigEndian = big;
        noEntries.entryCount = 0;
        put(BuildJpeg(noEntries));

        ExifLayout shortSegment;
        shortSegment.bigEndian = big;
        shortSegment.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        shortSegment.segmentLength = 20;
        put(BuildJpeg(shortSegment));

        // SOI, APPn segments a copy may have first (jpegtran's Adobe APP14),
        // the copied APP1 with a thumbnail, the start of the picture.
        const Bytes soi = {0xFF, 0xD8};
        const Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
        const Bytes thumbnail = FrameOnlyJpeg(160, 120, 0xC0, 64);
        const uint16_t sizeTypes[] = {0, TYPE_SHORT, TYPE_LONG};
        for (uint16_t sizeType : sizeTypes) {
            ThumbnailExifLayout layout;
            layout.bigEndian = big;
            layout.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2)};
            layout.orientationIndex = sizeType == TYPE_SHORT ? 2 : 0;
            layout.sizeType = sizeType;
            layout.width = 160;
            layout.height = 120;
            layout.ifd1Orientation = sizeType == 0 ? -1 : 6;
            layout.locatorType = sizeType == TYPE_SHORT ? TYPE_SHORT : TYPE_LONG;
            const Bytes app1 = ExifWithThumbnail(layout, thumbnail);
            put(Concat(Concat(soi, app1), dqt));
            put(Concat(Concat(Concat(soi, JfifSegment()), app1), dqt));
            put(Concat(Concat(Concat(Concat(soi, JfifSegment()), AdobeSegment(2)), app1), dqt));
        }
    }
    printf("%d seeds in %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
