// Writes the unit tests' kinds of byte-built headers into a folder, as the
// fuzzer's seeds: both byte orders, the entry first or among others, an IFD1,
// and the shapes at the edges of the layout.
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
    }
    printf("%d seeds in %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
