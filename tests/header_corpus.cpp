// The mutated-header corpus and its oracle: the layout's rules written over
// the whole file with signed arithmetic, a different shape from the reader's
// forward walk with unsigned bounds, so that the two do not share a mistake.
#include "header_corpus.h"

#include <random>
#include <string>

#include "../exif/orientation.h"

// Works out what the layout gives for one file, and builds the sets of files to ask that of.
// BaseFiles lays out four well-formed files; MutatedHeaderCorpus and EveryOrientationValue copy
// them and change bytes at offsets found in each base itself. EveryOrientationValue takes its
// offset from OracleOrientation, so it needs bases whose entry the oracle finds. The oracle checks
// sizes and fields from front to back, and the first rule that fails decides between not found and
// truncated, so the order of its checks is part of the answer.
OracleAnswer OracleOrientation(const Bytes& file)
{
    const OracleAnswer notFound = {ORIENTATION_NOT_FOUND, 0};
    const OracleAnswer truncated = {ORIENTATION_TRUNCATED, 0};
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
    // The length field counts its own 2 bytes and the 6 of the Exif header. A field of 34 leaves
    // 26 bytes of TIFF data and needs a file of at least 38 bytes.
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
    // The 16-bit segment length keeps the TIFF data below 65536 bytes, so an offset with its upper
    // half set points outside it.
    const long ifdOffset32High = big ? at16(4) : at16(6);
    if (ifdOffset32High != 0)
        return notFound;
    const long ifdOffset = big ? at16(6) : at16(4);
    if (ifdOffset + 2 > tiffLength)
        return notFound;
    long remaining = at16(ifdOffset);
    // The first Orientation entry decides. A count larger than the entries present matters only
    // when none is found before the data runs out.
    for (long entry = ifdOffset + 2; remaining > 0; remaining--, entry += 12) {
        if (entry + 12 > tiffLength)
            return notFound;
        if (at16(entry) != 0x0112)
            continue;
        // The value takes the first two bytes of the value field. For an entry at TIFF offset 10
        // the low byte is at 18 in II and 19 in MM, file offsets 30 and 31.
        const long low = big ? entry + 9 : entry + 8;
        const long high = big ? entry + 8 : entry + 9;
        // A set high byte gives not found, whereas 9 to 255 in the low byte gives out of range.
        if (tiff[high] != 0)
            return notFound;
        const int value = tiff[low];
        return {value <= 8 ? value : ORIENTATION_OUT_OF_RANGE, static_cast<int32_t>(12 + low)};
    }
    return notFound;
}

static void PutBig16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

static void Put16(Bytes& bytes, size_t at, uint32_t value, bool big)
{
    if (big) {
        PutBig16(bytes, at, value);
    } else {
        bytes[at] = static_cast<unsigned char>(value);
        bytes[at + 1] = static_cast<unsigned char>(value >> 8);
    }
}

// Well-formed starting points: both byte orders, the entry first or among
// others, an IFD1, something after the segment.
static std::vector<Bytes> BaseFiles(const Bytes& picture)
{
    std::vector<Bytes> files;
    for (bool big : {false, true}) {
        ExifLayout single;
        single.bigEndian = big;
        single.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        single.afterSegment = picture.empty() ? Bytes{0xFF, 0xDB, 0x00, 0x43, 0x01} : picture;
        files.push_back(BuildJpeg(single));

        ExifLayout third;
        third.bigEndian = big;
        third.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2), ShortEntry(big, TAG_ORIENTATION, 3),
                      ShortEntry(big, 0x011A, 72)};
        third.ifd1 = {ShortEntry(big, TAG_ORIENTATION, 8)};
        third.tiffTail = Bytes(7, 0xAB);
        third.afterSegment = picture;
        files.push_back(BuildJpeg(third));
    }
    return files;
}

std::vector<Bytes> MutatedHeaderCorpus(const Bytes& picture)
{
    std::vector<Bytes> corpus;
    // One generator serves all four bases in turn, so an extra draw or a new base shifts the
    // random changes of those after it.
    std::mt19937 random(20261222);
    for (const Bytes& base : BaseFiles(picture)) {
        const size_t segmentEnd = SegmentEnd(base);
        const bool big = base[12] == 'M';
        const uint32_t tiffLength = static_cast<uint32_t>(segmentEnd - 12);
        const uint32_t ifdOffset = big ? (base[18] << 8 | base[19]) : (base[17] << 8 | base[16]);
        const size_t countAt = 12 + ifdOffset;
        const uint32_t count = big ? (base[countAt] << 8 | base[countAt + 1]) : (base[countAt + 1] << 8 | base[countAt]);

        for (size_t cut = 0; cut <= segmentEnd; cut++)
            corpus.push_back(Prefix(base, cut));

        // Values may coincide and are kept: a count of 1 yields 0 and 1 twice each.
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
            // The lower half written above is still in place, so both halves now hold the value: 8
            // gives 0x00080008.
            corpus.push_back(file);
        }
        for (uint32_t value : edges(count)) {
            Bytes file = base;
            Put16(file, countAt, value & 0xFFFF, big);
            corpus.push_back(file);
        }
        // Two changes may hit the same byte or write what was there, so a file can differ in fewer
        // bytes than drawn.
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

std::vector<Bytes> EveryOrientationValue(const Bytes& picture)
{
    std::vector<Bytes> files;
    for (const Bytes& base : BaseFiles(picture)) {
        const size_t at = static_cast<size_t>(OracleOrientation(base).valueOffset);
        const bool big = base[12] == 'M';
        for (int value : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255}) {
            Bytes file = base;
            file[at] = static_cast<unsigned char>(value);
            files.push_back(file);
        }
        Bytes file = base;
        // The high byte lies before the low one in MM and after it in II; a stored 6 becomes
        // 0x0106.
        file[big ? at - 1 : at + 1] = 1;
        files.push_back(file);
    }
    return files;
}
