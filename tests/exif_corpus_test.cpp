// The reader against a generated corpus of mutated headers: every file cut at
// every offset of its APP1 segment, every length and offset field set to the
// values at its edges, and seeded byte flips. Each answer must match an
// independent reading of the accepted layout, written here over the whole
// file in memory rather than as the reader walks its stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../exif/orientation.h"
#include "jpeg_builder.h"

namespace {

struct Answer {
    int result;
    int32_t valueOffset;  // meaningful when result is 0 to 8
};

// The accepted layout read off the bytes: SOI, APP1 first, "Exif\0\0", a
// TIFF header, IFD0 inside the TIFF data; a file shorter than the segment its
// own length field announces is truncated.
Answer Oracle(const Bytes& file)
{
    const Answer notFound = {ORIENTATION_NOT_FOUND, 0};
    const Answer truncated = {ORIENTATION_TRUNCATED, 0};
    const size_t size = file.size();
    if (size < 4)
        return truncated;
    if (!(file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF && file[3] == 0xE1))
        return notFound;
    if (size < 6)
        return truncated;
    const long segmentLength = file[4] * 256L + file[5];
    if (segmentLength < 8)
        return notFound;
    if (size < 12)
        return truncated;
    if (std::string(file.begin() + 6, file.begin() + 12) != std::string("Exif\0\0", 6))
        return notFound;
    const long tiffLength = segmentLength - 8;
    if (static_cast<long>(size) < 12 + tiffLength)
        return truncated;
    if (tiffLength < 12)
        return notFound;

    const unsigned char* tiff = file.data() + 12;
    bool big;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0)
        big = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42)
        big = true;
    else
        return notFound;
    auto at16 = [&](long offset) -> long {
        return big ? tiff[offset] * 256L + tiff[offset + 1] : tiff[offset + 1] * 256L + tiff[offset];
    };
    const long ifdOffset32High = big ? at16(4) : at16(6);
    if (ifdOffset32High != 0)
        return notFound;
    const long ifdOffset = big ? at16(6) : at16(4);
    if (ifdOffset + 2 > tiffLength)
        return notFound;
    long remaining = at16(ifdOffset);
    for (long entry = ifdOffset + 2; remaining > 0; remaining--, entry += 12) {
        if (entry + 12 > tiffLength)
            return notFound;
        if (at16(entry) != 0x0112)
            continue;
        const long low = big ? entry + 9 : entry + 8;
        const long high = big ? entry + 8 : entry + 9;
        if (tiff[high] != 0)
            return notFound;
        const int value = tiff[low];
        return {value <= 8 ? value : ORIENTATION_OUT_OF_RANGE, static_cast<int32_t>(12 + low)};
    }
    return notFound;
}

void PutBig16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

void Put16(Bytes& bytes, size_t at, uint32_t value, bool big)
{
    if (big) {
        PutBig16(bytes, at, value);
    } else {
        bytes[at] = static_cast<unsigned char>(value);
        bytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
}

// Well-formed starting points: both byte orders, the entry first or among
// others, an IFD1, image data after the segment.
std::vector<Bytes> BaseFiles()
{
    std::vector<Bytes> files;
    for (bool big : {false, true}) {
        ExifLayout single;
        single.bigEndian = big;
        single.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        single.afterSegment = {0xFF, 0xDB, 0x00, 0x43, 0x01};
        files.push_back(BuildJpeg(single));

        ExifLayout third;
        third.bigEndian = big;
        third.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2), ShortEntry(big, TAG_ORIENTATION, 3),
                      ShortEntry(big, 0x011A, 72)};
        third.ifd1 = {ShortEntry(big, TAG_ORIENTATION, 8)};
        third.tiffTail = Bytes(7, 0xAB);
        files.push_back(BuildJpeg(third));
    }
    return files;
}

// The corpus: for each base file, the cuts, the edge values of its length
// and offset fields, and byte flips inside its segment from a fixed seed.
std::vector<Bytes> Corpus()
{
    std::vector<Bytes> corpus;
    std::mt19937 random(20261222);
    for (const Bytes& base : BaseFiles()) {
        const size_t segmentEnd = SegmentEnd(base);
        const bool big = base[12] == 'M';
        const uint32_t tiffLength = static_cast<uint32_t>(segmentEnd - 12);
        const uint32_t ifdOffset = big ? (base[18] << 8 | base[19]) : (base[17] << 8 | base[16]);
        const size_t countAt = 12 + ifdOffset;
        const uint32_t count = big ? (base[countAt] << 8 | base[countAt + 1]) : (base[countAt + 1] << 8 | base[countAt]);

        for (size_t cut = 0; cut <= segmentEnd; cut++)
            corpus.push_back(Prefix(base, cut));

        auto edges = [&](uint32_t current) {
            return std::vector<uint32_t>{0, 1, current - 1, current, current + 1, tiffLength - 1, tiffLength,
                                         tiffLength + 1, 0xFFFF};
        };
        const uint32_t segmentLength = tiffLength + 8;
        for (uint32_t value : edges(segmentLength)) {
            Bytes file = base;
            PutBig16(file, 4, value & 0xFFFF);
            corpus.push_back(file);
        }
        for (uint32_t value : edges(ifdOffset)) {
            Bytes file = base;
            Put16(file, big ? 18 : 16, value & 0xFFFF, big);
            corpus.push_back(file);
            // The upper half of the 32-bit offset.
            Put16(file, big ? 16 : 18, value & 0xFFFF, big);
            corpus.push_back(file);
        }
        for (uint32_t value : edges(count)) {
            Bytes file = base;
            Put16(file, countAt, value & 0xFFFF, big);
            corpus.push_back(file);
        }
        for (int flips = 0; flips < 400; flips++) {
            Bytes file = base;
            const int changes = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < changes; i++)
                file[random() % segmentEnd] = static_cast<unsigned char>(random());
            corpus.push_back(file);
        }
    }
    return corpus;
}

TEST(ReadOrientationCorpus, EveryMutatedHeaderMatchesTheOracle)
{
    const std::vector<Bytes> corpus = Corpus();
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("mutated.jpg");
    int mismatches = 0;
    for (size_t i = 0; i < corpus.size() && mismatches < 10; i++) {
        ASSERT_TRUE(WriteBytes(path, corpus[i]));
        const Answer expected = Oracle(corpus[i]);
        OrientationValueOffset = -1;
        const int result = ReadOrientation(path.c_str());
        bool same = result == expected.result;
        if (same && result >= 0)
            same = OrientationValueOffset == expected.valueOffset;
        if (!same) {
            mismatches++;
            ADD_FAILURE() << "corpus file " << i << " (" << corpus[i].size() << " bytes): read " << result
                          << " at " << OrientationValueOffset << ", expected " << expected.result << " at "
                          << expected.valueOffset;
        }
    }
}

}  // namespace
