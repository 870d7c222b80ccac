// Bad JPEG headers at scale, end to end: a few thousand mutated headers in
// front of a real picture, and every Orientation value in each layout, one
// per folder, and the program run once over them all. Each file's line
// and what is left of it are worked out apart from the program: the header
// by the oracle's reading of the layout, the turn by running jpegtran here.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "header_corpus.h"

namespace e2e {
namespace fault {
namespace {

// What jpegtran makes of `file` for `orientation` when this test runs it:
// its exit status and its output.
struct Turned {
    int status;
    Bytes copy;
};

Turned TurnWithJpegtran(const Sandbox& sandbox, const Bytes& file, int orientation)
{
    const std::string input = sandbox.Root() + "/oracle.jpg";
    const std::string output = sandbox.Root() + "/oracle-turned.jpg";
    EXPECT_TRUE(WriteBytes(input, file));
    (void)remove(output.c_str());
    Turned turned;
    turned.status = RunHelper(JpegtranCommand(orientation, output, input)).status;
    if (turned.status == 0)
        turned.copy = ReadEntry(output).bytes;
    return turned;
}

// Where two long texts first differ, with a little of each around it.
std::string FirstDifference(const std::string& actual, const std::string& expected)
{
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const size_t offset = static_cast<size_t>(at.first - actual.begin());
    const size_t from = offset > 120 ? offset - 120 : 0;
    return "at byte " + std::to_string(offset) + "\n--- printed:\n" + actual.substr(from, 400)
           + "\n--- expected:\n" + expected.substr(from, 400);
}

TEST(BadHeadersAtScale, EachLineAndEachFileMatchTheOracle)
{
    Sandbox sandbox;
    const Bytes photo = Photo(1, LITTLE_ENDIAN_FIRST);
    const Bytes picture(photo.begin() + static_cast<std::ptrdiff_t>(SegmentEnd(photo)), photo.end());
    std::vector<Bytes> corpus = MutatedHeaderCorpus(picture);
    const std::vector<Bytes> values = EveryOrientationValue(picture);
    corpus.insert(corpus.end(), values.begin(), values.end());
    ASSERT_GE(corpus.size(), 2000u);

    std::map<std::string, Visit> visits;
    Inputs inputs;
    int upright = 0, unreadable = 0, toolFailed = 0, resetFailed = 0;
    for (size_t i = 0; i < corpus.size(); i++) {
        char folder[24];
        snprintf(folder, sizeof folder, "%04zu", i);
        const std::string path = std::string("corpus/") + folder + "/m.jpg";
        sandbox.MakeFolder(std::string("corpus/") + folder);
        sandbox.WriteFile(path, corpus[i]);

        const OracleAnswer answer = OracleOrientation(corpus[i]);
        std::string line;
        if (answer.result < 1) {
            line = UnreadableLine(Shown(path));
            unreadable++;
        } else if (answer.result == 1) {
            line = UprightLine(Shown(path));
            upright++;
        } else {
            const Turned turned = TurnWithJpegtran(sandbox, corpus[i], answer.result);
            const size_t at = static_cast<size_t>(answer.valueOffset);
            if (turned.status != 0) {
                line = ToolFailedLine(Shown(path), answer.result);
                toolFailed++;
            } else if (at >= turned.copy.size() || turned.copy[at] != answer.result) {
                line = ResetFailedLine(Shown(path), answer.result);
                resetFailed++;
            } else {
                line = RotatedLine(Shown(path), answer.result);
                Bytes result = turned.copy;
                result[at] = 1;
                inputs[path] = {answer.result, result};
            }
        }
        visits[folder] = {line};
    }
    // Every way a file's line can go is taken by some of the corpus.
    EXPECT_GT(upright, 0);
    EXPECT_GT(unreadable, 0);
    EXPECT_GT(toolFailed, 0);
    EXPECT_GT(inputs.size(), 0u);
    const std::string expected = InListingOrder(sandbox.ListingOrder("corpus"), visits) + CountLine(static_cast<int>(inputs.size()));
    const Tree before = ReadTree(sandbox);

    RunOptions options;
    options.args = {Shown("corpus")};
    RunResult run = RunProgram(sandbox, options, {}, 600);
    EXPECT_EQ(run.status, 0);
    const std::string printed = Body(run.out);
    EXPECT_TRUE(printed == expected) << FirstDifference(printed, expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
    RecordProperty("files", static_cast<int>(corpus.size()));
    RecordProperty("turned", static_cast<int>(inputs.size()));
    RecordProperty("toolFailed", toolFailed);
    RecordProperty("resetFailed", resetFailed);
}

}  // namespace
}  // namespace fault
}  // namespace e2e
