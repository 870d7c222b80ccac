// The picture-end walk on cjpeg's pictures and on byte-built ones: baseline,
// progressive and restart-marked data, what follows EOI, fill bytes, broken
// marker layouts, pictures cut at every byte, the MPF segment it notes, and
// every case read whole, in short pieces and across the walk's own chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../exif/picture_end.h"
#include "cjpeg_pictures.h"
#include "jpeg_builder.h"
#include "trailer_builder.h"

namespace {

// A file in memory, read as a file system may give it: in pieces of the
// lengths given (cycled; none means as much as asked for), failing on any
// read that would give a byte from `failFrom` on.
struct MemoryFile {
    const Bytes* bytes;
    std::vector<size_t> pieces;
    int64_t failFrom = -1;
    size_t reads = 0;
    uint64_t bytesGiven = 0;
    uint64_t nextOffset = 0;
    bool backwards = false;  // a read began before the end of an earlier one
};

long ReadMemory(void* context, uint64_t offset, unsigned char* buffer, size_t length)
{
    MemoryFile* file = static_cast<MemoryFile*>(context);
    if (offset < file->nextOffset)
        file->backwards = true;
    if (offset >= file->bytes->size())
        return 0;
    size_t count = std::min(length, static_cast<size_t>(file->bytes->size() - offset));
    if (!file->pieces.empty())
        count = std::min(count, file->pieces[file->reads % file->pieces.size()]);
    if (file->failFrom >= 0 && offset + count > static_cast<uint64_t>(file->failFrom))
        return -1;
    memcpy(buffer, file->bytes->data() + offset, count);
    file->reads++;
    file->bytesGiven += count;
    file->nextOffset = offset + count;
    return static_cast<long>(count);
}

// The readers every case is walked with: whole, byte by byte, in short and
// uneven pieces, so that every marker, length field and "MPF\0" falls across
// a read's end somewhere.
const std::vector<std::vector<size_t>> PIECES = {{}, {1}, {2}, {3}, {7}, {13, 1, 5}, {4096}, {65535, 3}};

std::string PiecesName(const std::vector<size_t>& pieces)
{
    std::string name = "pieces";
    for (size_t piece : pieces)
        name += " " + std::to_string(piece);
    return pieces.empty() ? "whole reads" : name;
}

struct EndCase {
    std::string name;
    Bytes bytes;
    int result;
    uint64_t pictureLength;      // when found
    uint64_t mpfSegmentOffset;   // when found
    uint32_t mpfSegmentLength;   // when found
};

EndCase Found(const std::string& name, const Bytes& bytes, uint64_t pictureLength, uint64_t mpfSegmentOffset = 0,
              uint32_t mpfSegmentLength = 0)
{
    return {name, bytes, PICTURE_END_FOUND, pictureLength, mpfSegmentOffset, mpfSegmentLength};
}

EndCase NotFound(const std::string& name, const Bytes& bytes)
{
    return {name, bytes, PICTURE_END_NOT_FOUND, 0, 0, 0};
}

// Walks each case with every reader and checks the result, the layout, and
// that no byte was asked for twice.
void ExpectEnds(const std::vector<EndCase>& cases)
{
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<size_t>& pieces : PIECES) {
            SCOPED_TRACE(PiecesName(pieces));
            MemoryFile file = {&c.bytes, pieces};
            PictureLayout layout = {12345, 12345, 12345};
            ASSERT_EQ(FindPictureEnd(ReadMemory, &file, &layout), c.result);
            EXPECT_FALSE(file.backwards);
            EXPECT_LE(file.bytesGiven, c.bytes.size());
            if (c.result != PICTURE_END_FOUND) {
                EXPECT_EQ(layout.pictureLength, 12345u) << "layout written without an end";
                continue;
            }
            EXPECT_EQ(layout.pictureLength, c.pictureLength);
            EXPECT_EQ(layout.mpfSegmentOffset, c.mpfSegmentOffset);
            EXPECT_EQ(layout.mpfSegmentLength, c.mpfSegmentLength);
        }
    }
}

Bytes Picture(const std::string& name)
{
    Bytes picture = CjpegPicture(name);
    EXPECT_FALSE(picture.empty()) << "no cjpeg picture \"" << name << "\": cjpeg was not found when the tests were built";
    return picture;
}

const std::vector<std::string> CJPEG_KINDS = {"baseline",           "progressive",         "restart",
                                              "restart-every-block", "progressive-restart", "progressive-gray"};

TEST(FindPictureEnd, CjpegPicturesEndAtTheirEoiWhateverFollows)
{
    std::vector<EndCase> cases;
    for (const std::string& kind : CJPEG_KINDS) {
        const Bytes picture = Picture(kind);
        ASSERT_FALSE(picture.empty());
        const uint64_t length = picture.size();
        cases.push_back(Found(kind, picture, length));
        // Bytes equal to markers after the picture: only the first EOI after
        // the scans counts.
        cases.push_back(Found(kind + " then EOI, SOI and a stuffed FF", Concat(picture, {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0x00}),
                              length));
        cases.push_back(Found(kind + " then a second picture", Concat(picture, picture), length));
        cases.push_back(Found(kind + " then zero bytes", Concat(picture, Bytes(70000, 0)), length));
        cases.push_back(Found(kind + " then FF bytes", Concat(picture, Bytes(100, 0xFF)), length));
        cases.push_back(Found(kind + " after EXIF", WithExifOrientation(picture, true, 6),
                              WithExifOrientation(picture, true, 6).size()));
    }
    ExpectEnds(cases);
}

TEST(FindPictureEnd, PicturesCutAtEveryByteHaveNoEnd)
{
    for (const std::string& kind : CJPEG_KINDS) {
        SCOPED_TRACE(kind);
        const Bytes picture = Picture(kind);
        ASSERT_FALSE(picture.empty());
        for (size_t length = 0; length < picture.size(); length++) {
            const Bytes cut = Prefix(picture, length);
            for (const std::vector<size_t>& pieces : {std::vector<size_t>{}, std::vector<size_t>{5}}) {
                MemoryFile file = {&cut, pieces};
                PictureLayout layout;
                ASSERT_EQ(FindPictureEnd(ReadMemory, &file, &layout), PICTURE_END_NOT_FOUND)
                    << "cut to " << length << " bytes, " << PiecesName(pieces);
            }
        }
    }
}

// Scan data with one of each thing the entropy-coded data may hold.
const Bytes BUSY_SCAN = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xD7, 0xFF, 0x00};

TEST(FindPictureEnd, MarkerLayout)
{
    const Bytes busy = SyntheticPicture({BUSY_SCAN});
    const Bytes soi = {0xFF, 0xD8};
    const Bytes eoi = {0xFF, 0xD9};
    const Bytes tables = SyntheticPicture({});  // SOI, the tables, EOI: no scan
    const Bytes scan = Concat(MarkerSegment(0xDA, {1, 1, 0, 0, 0x3F, 0}), {0x11, 0x22});
    auto join = [](std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all = Concat(all, part);
        return all;
    };
    const Bytes dqt = MarkerSegment(0xDB, Bytes(65, 1));

    std::vector<EndCase> cases = {
        Found("stuffing, restarts and fill bytes inside the data", busy, busy.size()),
        Found("the shortest picture: SOI, SOS, EOI", join({soi, scan, eoi}), 2 + scan.size() + 2),
        Found("an empty scan", join({soi, MarkerSegment(0xDA, {}), eoi}), 8),
        Found("fill bytes before every marker",
              join({soi, {0xFF, 0xFF}, dqt, {0xFF, 0xFF, 0xFF}, scan, {0xFF, 0xFF, 0xFF, 0xD9}}),
              2 + 2 + dqt.size() + 3 + scan.size() + 4),
        Found("TEM and RST standing alone between segments",
              join({soi, {0xFF, 0x01, 0xFF, 0xD3}, dqt, {0xFF, 0xD0}, scan, eoi}),
              2 + 4 + dqt.size() + 2 + scan.size() + 2),
        Found("EOI bytes inside a segment are skipped with it",
              join({soi, MarkerSegment(0xE1, {0xFF, 0xD9, 0xFF, 0xD9}), scan, eoi}), 2 + 8 + scan.size() + 2),
        Found("EOI bytes inside the SOS header are skipped with it",
              join({soi, MarkerSegment(0xDA, {0xFF, 0xD9}), {0x33}, eoi}), 2 + 6 + 1 + 2),
        Found("progressive: tables and a DNL between scans",
              join({soi, scan, MarkerSegment(0xC4, {0xFF, 0xD9}), scan, MarkerSegment(0xDC, {0, 48}), scan, eoi}),
              2 + 3 * scan.size() + 6 + 6 + 2),
        Found("a scan ends at a marker behind fill bytes", join({soi, scan, {0xFF, 0xFF}, dqt, scan, eoi}),
              2 + 2 * scan.size() + 2 + dqt.size() + 2),
        Found("a segment of the longest length", join({soi, MarkerSegment(0xEF, Bytes(65533, 0xFF)), scan, eoi}),
              2 + 65537 + scan.size() + 2),

        NotFound("an empty file", {}),
        NotFound("one byte", {0xFF}),
        NotFound("no SOI", Concat({0xFF, 0xD9}, busy)),
        NotFound("a GIF", {'G', 'I', 'F', '8', '9', 'a'}),
        NotFound("no scan before EOI", tables),
        NotFound("EOI right after SOI", {0xFF, 0xD8, 0xFF, 0xD9}),
        NotFound("a length field of 0", join({soi, MarkerSegment(0xDB, {}, 0), scan, eoi})),
        NotFound("a length field of 1", join({soi, MarkerSegment(0xDB, {}, 1), scan, eoi})),
        NotFound("a segment longer than the file", join({soi, MarkerSegment(0xDB, {1, 2}, 300), scan, eoi})),
        NotFound("a byte that is no marker between segments", join({soi, dqt, {0x00}, scan, eoi})),
        NotFound("FF 00 between segments", join({soi, {0xFF, 0x00}, dqt, scan, eoi})),
        NotFound("a second SOI", join({soi, dqt, soi, scan, eoi})),
        NotFound("SOI inside the data", join({soi, scan, {0xFF, 0xD8}, eoi})),
        NotFound("the data runs to the file's end", join({soi, scan, {0xFF, 0x00, 0x12}})),
        NotFound("the file ends in fill bytes", join({soi, scan, {0xFF, 0xFF, 0xFF}})),
        NotFound("the file ends after the last FF of EOI", join({soi, scan, {0xFF}})),
        NotFound("the file ends inside a length field", join({soi, {0xFF, 0xDB, 0x00}})),
    };
    ExpectEnds(cases);
}

// A scan of random data longer than the walk's chunks, with stuffed bytes,
// restart markers and fill bytes strewn in, and an FF as the last byte of the
// first chunk and of the second: the one begins a stuffed FF 00, the other
// the EOI, each across the edge of a chunk that whole reads give.
TEST(FindPictureEnd, MarkersAcrossTheWalksChunks)
{
    const size_t CHUNK = 65536;
    const Bytes strewn[] = {{0xFF, 0x00}, {0xFF, 0xD5}, {0xFF, 0xFF, 0x00}, {0xFF, 0xFF, 0xD0}};
    Bytes file = Concat({0xFF, 0xD8}, MarkerSegment(0xDA, {1, 1, 0, 0, 0x3F, 0}));
    uint32_t state = 2463534242u;  // xorshift32: the same data on every run
    for (size_t i = 0; file.size() < 2 * CHUNK - 1; i++) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const unsigned char byte = static_cast<unsigned char>(state >> 24);
        file.push_back(byte == 0xFF ? 0xFE : byte);
        if (i % 251 == 0)
            file = Concat(file, strewn[i / 251 % 4]);
    }
    // Overwriting with FF 00 leaves the data valid whatever stood around it;
    // a strewn pair cut short at the end puts a fill byte before the EOI.
    file[CHUNK - 1] = 0xFF;
    file[CHUNK] = 0x00;
    file.resize(2 * CHUNK - 1);
    file = Concat(file, {0xFF, 0xD9});
    const Bytes withTail = Concat(file, Bytes(10, 0xFF));
    ExpectEnds({Found("EOI across the second chunk's end", withTail, file.size())});
}

TEST(FindPictureEnd, ReadErrors)
{
    const Bytes picture = Picture("progressive");
    ASSERT_FALSE(picture.empty());
    const Bytes file = Concat(picture, Bytes(200000, 0));
    struct ErrorCase {
        const char* name;
        int64_t failFrom;
        std::vector<size_t> pieces;
        int result;
    };
    const int64_t middle = static_cast<int64_t>(picture.size() / 2);
    const ErrorCase cases[] = {
        {"the first read fails", 0, {}, PICTURE_END_READ_ERROR},
        {"a read in the tables fails", 40, {16}, PICTURE_END_READ_ERROR},
        {"a read in the scans fails", middle, {100}, PICTURE_END_READ_ERROR},
        {"a read of the EOI fails", static_cast<int64_t>(picture.size()) - 1, {1}, PICTURE_END_READ_ERROR},
        {"only reads after the EOI would fail", static_cast<int64_t>(picture.size()), {1}, PICTURE_END_FOUND},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile memory = {&file, c.pieces};
        memory.failFrom = c.failFrom;
        PictureLayout layout;
        EXPECT_EQ(FindPictureEnd(ReadMemory, &memory, &layout), c.result);
    }

    // A reader that hands back more than it was asked for is broken.
    auto tooMuch = [](void*, uint64_t, unsigned char*, size_t length) -> long { return static_cast<long>(length) + 1; };
    PictureLayout layout;
    EXPECT_EQ(FindPictureEnd(tooMuch, nullptr, &layout), PICTURE_END_READ_ERROR);
}

TEST(FindPictureEnd, NotesTheFirstMpfSegmentBeforeTheScans)
{
    const Bytes soi = {0xFF, 0xD8};
    const Bytes dqt = MarkerSegment(0xDB, Bytes(65, 1));
    const Bytes mpf = MarkerSegment(0xE2, {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0});
    const Bytes otherMpf = MarkerSegment(0xE2, {'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A, 0, 0});
    const Bytes icc = MarkerSegment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1});
    const Bytes scan = Concat(MarkerSegment(0xDA, {1, 1, 0, 0, 0x3F, 0}), {0x11, 0x22});
    const Bytes eoi = {0xFF, 0xD9};
    auto join = [](std::vector<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all = Concat(all, part);
        return all;
    };
    const uint32_t mpfLength = static_cast<uint32_t>(mpf.size() - 2);
    const Bytes mpfOnly = join({soi, dqt, mpf, scan, eoi});
    const Bytes withIccFirst = join({soi, icc, mpf, otherMpf, scan, eoi});
    const Bytes behindFill = join({soi, {0xFF, 0xFF}, mpf, scan, eoi});
    const Bytes afterScan = join({soi, scan, mpf, scan, eoi});
    const Bytes shortApp2 = join({soi, MarkerSegment(0xE2, {'M', 'P'}), scan, eoi});
    const Bytes bareIdentifier = join({soi, MarkerSegment(0xE2, {'M', 'P', 'F', 0}), scan, eoi});
    const Bytes otherIdentifier = join({soi, MarkerSegment(0xE2, {'M', 'P', 'F', 1, 0, 0}), scan, eoi});
    const Bytes inApp1 = join({soi, MarkerSegment(0xE1, {'M', 'P', 'F', 0, 0, 0}), scan, eoi});

    ExpectEnds({
        Found("after a DQT", mpfOnly, mpfOnly.size(), 2 + dqt.size(), mpfLength),
        Found("after an ICC APP2, before a second MPF", withIccFirst, withIccFirst.size(), 2 + icc.size(), mpfLength),
        Found("behind fill bytes: its last FF", behindFill, behindFill.size(), 4, mpfLength),
        Found("after the first scan: not the picture's", afterScan, afterScan.size()),
        Found("an APP2 too short for the identifier", shortApp2, shortApp2.size()),
        Found("the identifier alone", bareIdentifier, bareIdentifier.size(), 2, 6),
        Found("another identifier", otherIdentifier, otherIdentifier.size()),
        Found("in an APP1", inApp1, inApp1.size()),
    });

    // cjpeg pictures with an MPF segment built after their EXIF APP1, in both
    // byte orders, followed by a second picture and appended bytes.
    for (bool bigEndian : {false, true}) {
        const Bytes picture = WithExifOrientation(Picture("baseline"), bigEndian, 6);
        TrailerPart second;
        second.bytes = Picture("progressive");
        second.indexed = true;
        TrailerPart video;
        video.bytes = {0x00, 0xFF, 0xD9, 0xFF, 0xD8};
        const MpfFile built = BuildMpfFile(picture, bigEndian, {second, video});
        const uint32_t length = static_cast<uint32_t>(MpfEntriesDataOffset(MpfLayout()) + 2 * 16 + 2);
        ExpectEnds({Found(bigEndian ? "cjpeg picture, MM index" : "cjpeg picture, II index", built.bytes,
                          built.pictureLength, SegmentEnd(picture), length)});
    }
}

}  // namespace
