// The check bench/run.sh makes before it times a rotation pair: vellumark's
// result and the floor's hold the same turned picture, so the two sides did
// the same work. Outside their APP1 Exif segments the files are byte for
// byte the same; the segments lie at the same place with the same length;
// inside them only the fields vellumark sets differ: IFD0's Orientation
// (1 in vellumark's, as the input had it in the floor's), and the thumbnail
// with its JPEGInterchangeFormatLength (and IFD1's ImageWidth, ImageLength
// and Orientation, where it has them). vellumark's thumbnail must be the
// turned one: its frame's sides are the floor's swapped, give or take the
// partial edge blocks that -trim drops.
//
//   same_work PROGRAM-RESULT.jpg FLOOR-RESULT.jpg
//
// Prints what differs and returns 1; returns 0 and prints nothing when the
// two agree.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where a file's EXIF fields lie, as file offsets; 0 where there is none.
struct ExifFields {
    size_t app1Offset;         // FF of the APP1 marker
    size_t app1Length;         // the whole segment, marker and length included
    size_t orientationOffset;  // IFD0 Orientation's value field (2 bytes)
    unsigned orientation;
    std::vector<size_t> ifd1Values;  // value fields (4 bytes) of IFD1's 0x0100, 0x0101, 0x0112, 0x0202
    size_t thumbnailOffset;
    size_t thumbnailLength;
    unsigned thumbnailWidth, thumbnailHeight;
};

static int ReadWhole(const char* path, std::vector<unsigned char>* bytes)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
        return 1;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    fclose(in);
    return 0;
}

// Numbers of the TIFF data at `tiff` (whose `length` bytes the caller has
// shown to hold the `need` bytes at `offset`), in its byte order.
static unsigned Read16(const unsigned char* tiff, size_t offset, bool bigEndian)
{
    return bigEndian ? unsigned(tiff[offset]) << 8 | tiff[offset + 1] : unsigned(tiff[offset + 1]) << 8 | tiff[offset];
}
static uint32_t Read32(const unsigned char* tiff, size_t offset, bool bigEndian)
{
    uint32_t high = Read16(tiff, offset + (bigEndian ? 0 : 2), bigEndian);
    uint32_t low = Read16(tiff, offset + (bigEndian ? 2 : 0), bigEndian);
    return high << 16 | low;
}

// The frame size of a JPEG: segments from SOI to the first SOFn. Returns 1
// when found.
static int FrameSize(const unsigned char* jpeg, size_t length, unsigned* width, unsigned* height)
{
    if (length < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 0;
    size_t offset = 2;
    while (length - offset >= 4 && jpeg[offset] == 0xFF) {
        unsigned char marker = jpeg[offset + 1];
        size_t segmentLength = size_t(jpeg[offset + 2]) << 8 | jpeg[offset + 3];
        if (segmentLength < 2 || segmentLength > length - offset - 2 || marker == 0xDA)
            return 0;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (segmentLength < 8)
                return 0;
            *height = unsigned(jpeg[offset + 5]) << 8 | jpeg[offset + 6];
            *width = unsigned(jpeg[offset + 7]) << 8 | jpeg[offset + 8];
            return 1;
        }
        offset += 2 + segmentLength;
    }
    return 0;
}

// Finds the APP1 Exif segment among the segments before the first scan,
// IFD0's Orientation and IFD1's thumbnail. Returns 0, or 1 with a message.
static int FindExifFields(const char* path, const std::vector<unsigned char>& file, ExifFields* fields)
{
    *fields = ExifFields();
    const unsigned char* bytes = file.data();
    size_t length = file.size();
    if (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        fprintf(stderr, "%s: no SOI\n", path);
        return 1;
    }
    // FF, marker, big-endian length counting itself, data; APP1 Exif holds
    // "Exif\0\0" and the TIFF data.
    size_t offset = 2;
    while (fields->app1Length == 0) {
        if (length - offset < 4 || bytes[offset] != 0xFF || bytes[offset + 1] == 0xDA) {
            fprintf(stderr, "%s: no APP1 Exif segment before the scan\n", path);
            return 1;
        }
        size_t segmentLength = size_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
        if (segmentLength < 2 || segmentLength > length - offset - 2) {
            fprintf(stderr, "%s: a segment runs past the end\n", path);
            return 1;
        }
        if (bytes[offset + 1] == 0xE1 && segmentLength >= 8 + 8 && std::string(bytes + offset + 4, bytes + offset + 10)
                                                                           == std::string("Exif\0\0", 6)) {
            fields->app1Offset = offset;
            fields->app1Length = 2 + segmentLength;
        }
        offset += 2 + segmentLength;
    }

    const size_t tiffFileOffset = fields->app1Offset + 10;
    const unsigned char* tiff = bytes + tiffFileOffset;
    const size_t tiffLength = fields->app1Length - 10;
    bool bigEndian = tiff[0] == 'M';
    uint32_t ifd0 = Read32(tiff, 4, bigEndian);
    if (ifd0 > tiffLength - 2) {
        fprintf(stderr, "%s: IFD0 outside APP1\n", path);
        return 1;
    }
    unsigned ifd0Count = Read16(tiff, ifd0, bigEndian);
    if (size_t(ifd0Count) * 12 + 4 > tiffLength - ifd0 - 2) {
        fprintf(stderr, "%s: IFD0 runs past APP1\n", path);
        return 1;
    }
    for (unsigned i = 0; i < ifd0Count; i++) {
        size_t entry = ifd0 + 2 + size_t(i) * 12;
        if (Read16(tiff, entry, bigEndian) == 0x0112) {
            fields->orientationOffset = tiffFileOffset + entry + 8;
            fields->orientation = Read16(tiff, entry + 8, bigEndian);
        }
    }
    uint32_t ifd1 = Read32(tiff, ifd0 + 2 + size_t(ifd0Count) * 12, bigEndian);
    if (ifd1 == 0 || ifd1 > tiffLength - 2) {
        fprintf(stderr, "%s: no IFD1 (the thumbnail was dropped)\n", path);
        return 1;
    }
    unsigned ifd1Count = Read16(tiff, ifd1, bigEndian);
    if (size_t(ifd1Count) * 12 > tiffLength - ifd1 - 2) {
        fprintf(stderr, "%s: IFD1 runs past APP1\n", path);
        return 1;
    }
    uint32_t thumbnail = 0, thumbnailLength = 0;
    for (unsigned i = 0; i < ifd1Count; i++) {
        size_t entry = ifd1 + 2 + size_t(i) * 12;
        unsigned tag = Read16(tiff, entry, bigEndian);
        uint32_t value = Read16(tiff, entry + 2, bigEndian) == 3 ? Read16(tiff, entry + 8, bigEndian)
                                                                  : Read32(tiff, entry + 8, bigEndian);
        if (tag == 0x0201)
            thumbnail = value;
        if (tag == 0x0202)
            thumbnailLength = value;
        if (tag == 0x0100 || tag == 0x0101 || tag == 0x0112 || tag == 0x0202)
            fields->ifd1Values.push_back(tiffFileOffset + entry + 8);
    }
    if (thumbnailLength > tiffLength || thumbnail > tiffLength - thumbnailLength
        || FrameSize(tiff + thumbnail, thumbnailLength, &fields->thumbnailWidth, &fields->thumbnailHeight) == 0) {
        fprintf(stderr, "%s: no thumbnail JPEG inside APP1\n", path);
        return 1;
    }
    fields->thumbnailOffset = tiffFileOffset + thumbnail;
    fields->thumbnailLength = thumbnailLength;
    return 0;
}

// Whether file offset `at` lies in one of the fields vellumark may change.
static bool MayDiffer(const ExifFields& program, const ExifFields& floor, size_t at)
{
    if (at >= program.orientationOffset && at < program.orientationOffset + 2)
        return true;
    if (at >= floor.thumbnailOffset && at < floor.thumbnailOffset + floor.thumbnailLength)
        return true;
    for (size_t value : floor.ifd1Values) {
        if (at >= value && at < value + 4)
            return true;
    }
    return false;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: same_work PROGRAM-RESULT.jpg FLOOR-RESULT.jpg\n");
        return 2;
    }
    std::vector<unsigned char> program, floor;
    if (ReadWhole(argv[1], &program) != 0 || ReadWhole(argv[2], &floor) != 0) {
        fprintf(stderr, "same_work: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    ExifFields programFields, floorFields;
    if (FindExifFields(argv[1], program, &programFields) != 0 || FindExifFields(argv[2], floor, &floorFields) != 0)
        return 1;
    if (program.size() != floor.size() || programFields.app1Offset != floorFields.app1Offset
        || programFields.app1Length != floorFields.app1Length
        || programFields.orientationOffset != floorFields.orientationOffset) {
        fprintf(stderr, "%s: %zu bytes, APP1 of %zu at %zu; %s: %zu bytes, APP1 of %zu at %zu\n", argv[1],
                program.size(), programFields.app1Length, programFields.app1Offset, argv[2], floor.size(),
                floorFields.app1Length, floorFields.app1Offset);
        return 1;
    }
    size_t app1End = floorFields.app1Offset + floorFields.app1Length;
    for (size_t at = 0; at < program.size(); at++) {
        if (program[at] == floor[at])
            continue;
        bool inApp1 = at >= floorFields.app1Offset && at < app1End;
        if (!inApp1 || !MayDiffer(programFields, floorFields, at)) {
            fprintf(stderr, "%s and %s differ at byte %zu (%s APP1, in no field vellumark sets)\n", argv[1], argv[2],
                    at, inApp1 ? "inside" : "outside");
            return 1;
        }
    }
    if (programFields.orientation != 1 || floorFields.orientation == 1) {
        fprintf(stderr, "%s: Orientation %u, %s: Orientation %u\n", argv[1], programFields.orientation, argv[2],
                floorFields.orientation);
        return 1;
    }
    // -trim drops the partial edge blocks (up to 15 pixels) of a side that moves.
    unsigned w = programFields.thumbnailWidth, h = programFields.thumbnailHeight;
    unsigned fw = floorFields.thumbnailWidth, fh = floorFields.thumbnailHeight;
    if (w > fh || h > fw || w + 16 <= fh || h + 16 <= fw) {
        fprintf(stderr, "%s: thumbnail %ux%u, not %s's %ux%u turned\n", argv[1], w, h, argv[2], fw, fh);
        return 1;
    }
    return 0;
}
