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

}  // namespace
