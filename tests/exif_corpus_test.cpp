// The reader against a generated corpus of mutated headers: every file cut at
// every offset of its APP1 segment, every length and offset field set to the
// values at its edges, and seeded byte flips. Each answer must match an
// independent reading of the accepted layout (header_corpus), written over
// the whole file in memory rather than as the reader walks its stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../exif/orientation.h"
#include "header_corpus.h"
#include "jpeg_builder.h"

namespace {

TEST(ReadOrientationCorpus, EveryMutatedHeaderMatchesTheOracle)
{
    const std::vector<Bytes> corpus = MutatedHeaderCorpus();
    ScopedTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Join("mutated.jpg");
    int mismatches = 0;
    for (size_t i = 0; i < corpus.size() && mismatches < 10; i++) {
        ASSERT_TRUE(WriteBytes(path, corpus[i]));
        const OracleAnswer expected = OracleOrientation(corpus[i]);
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

// The same corpus through the walk on TIFF data in memory: wherever the
// markers and the Exif header are right and the segment is whole, it gives
// the oracle's answer and the value's offset within the TIFF data.
TEST(FindOrientationInTiffCorpus, EveryWholeSegmentMatchesTheOracle)
{
    const Bytes start = {0xFF, 0xD8, 0xFF, 0xE1};
    const Bytes exifHeader = {'E', 'x', 'i', 'f', 0, 0};
    int walked = 0;
    int mismatches = 0;
    for (const Bytes& file : MutatedHeaderCorpus()) {
        const OracleAnswer expected = OracleOrientation(file);
        if (expected.result == ORIENTATION_TRUNCATED || file.size() < 12 || Prefix(file, 4) != start
            || SegmentEnd(file) < 12 || Bytes(file.begin() + 6, file.begin() + 12) != exifHeader)
            continue;
        walked++;
        const Bytes tiff(file.begin() + 12, file.begin() + static_cast<std::ptrdiff_t>(SegmentEnd(file)));
        uint32_t valueOffset = 0;
        const int result = FindOrientationInTiff(tiff.data(), static_cast<uint32_t>(tiff.size()), &valueOffset);
        bool same = result == expected.result;
        if (same && result >= 0)
            same = static_cast<int32_t>(valueOffset) + 12 == expected.valueOffset;
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << "corpus file of " << file.size() << " bytes: " << result << " at " << valueOffset
                          << ", expected " << expected.result << " at " << expected.valueOffset;
    }
    // Most of the seeded changes keep the markers and the Exif header.
    EXPECT_GT(walked, 500);
}

}  // namespace
