// Lays out the JPEG fixtures byte by byte, in the file's own byte order and
// never the host's, and keeps each test's files in a folder of its own.
#include "jpeg_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

// Builds JPEG and TIFF bytes by appending to vectors, from single numbers up to whole files, and
// manages the folder and writes that put them on disk. BuildTiff turns a layout into TIFF data,
// WrapTiff puts the SOI and APP1 header ahead of it, and BuildJpeg adds what follows the segment.
// BuildThumbnailTiff works out its offsets first, then hands an ordinary layout to BuildTiff, so
// the two must agree on where each part lands. Marker lengths are big-endian throughout, while
// numbers inside the TIFF data follow the layout's byte order.
static void Put16(Bytes* out, bool bigEndian, uint32_t value)
{
    unsigned char high = static_cast<unsigned char>(value >> 8 & 0xFF);
    unsigned char low = static_cast<unsigned char>(value & 0xFF);
    if (bigEndian) {
        out->push_back(high);
        out->push_back(low);
    } else {
        out->push_back(low);
        out->push_back(high);
    }
}

static void Put32(Bytes* out, bool bigEndian, uint32_t value)
{
    // The order of the halves must change along with the bytes inside them: 8 is 00 00 00 08 in MM
    // and 08 00 00 00 in II.
    if (bigEndian) {
        Put16(out, true, value >> 16);
        Put16(out, true, value & 0xFFFF);
    } else {
        Put16(out, false, value & 0xFFFF);
        Put16(out, false, value >> 16);
    }
}

IfdEntry ShortEntry(bool bigEndian, uint16_t tag, uint16_t value)
{
    unsigned char high = static_cast<unsigned char>(value >> 8);
    unsigned char low = static_cast<unsigned char>(value & 0xFF);
    if (bigEndian)
        return RawEntry(tag, high, low, 0, 0);
    return RawEntry(tag, low, high, 0, 0);
}

IfdEntry RawEntry(uint16_t tag, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    IfdEntry entry = {tag, TYPE_SHORT, 1, {b0, b1, b2, b3}};
    return entry;
}

IfdEntry LongEntry(bool bigEndian, uint16_t tag, uint32_t value)
{
    Bytes field;
    Put32(&field, bigEndian, value);
    // RawEntry sets the type to SHORT with a count of 1; only the type needs changing, as one LONG
    // fills the four bytes.
    IfdEntry entry = RawEntry(tag, field[0], field[1], field[2], field[3]);
    entry.type = TYPE_LONG;
    return entry;
}

void Store16(Bytes* bytes, size_t at, bool bigEndian, uint32_t value)
{
    Bytes field;
    Put16(&field, bigEndian, value);
    // Overwrites in place and never grows the vector, so the offsets of all other fields stay
    // valid.
    std::copy(field.begin(), field.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
}

void Store32(Bytes* bytes, size_t at, bool bigEndian, uint32_t value)
{
    Bytes field;
    Put32(&field, bigEndian, value);
    std::copy(field.begin(), field.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
}

// Count, entries and (when asked for) the next-IFD offset of one IFD.
static void PutIfd(Bytes* out, bool bigEndian, uint32_t count, const std::vector<IfdEntry>& entries,
                   bool withNextOffset, uint32_t nextOffset)
{
    // The count is written as given, not taken from the entries, so that a test can make the two
    // disagree.
    Put16(out, bigEndian, count);
    for (const IfdEntry& entry : entries) {
        Put16(out, bigEndian, entry.tag);
        Put16(out, bigEndian, entry.type);
        Put32(out, bigEndian, entry.count);
        out->insert(out->end(), entry.valueField, entry.valueField + 4);
    }
    if (withNextOffset)
        Put32(out, bigEndian, nextOffset);
}

Bytes BuildTiff(const ExifLayout& layout)
{
    const bool big = layout.bigEndian;
    Bytes tiff;

    // Offset 0: "II" or "MM", then 42 in that order.
    if (!layout.byteOrderMark.empty())
        tiff.insert(tiff.end(), layout.byteOrderMark.begin(), layout.byteOrderMark.end());
    else
        tiff.insert(tiff.end(), 2, static_cast<unsigned char>(big ? 'M' : 'I'));
    if (!layout.magic.empty())
        tiff.insert(tiff.end(), layout.magic.begin(), layout.magic.end());
    else
        Put16(&tiff, big, 42);

    // Offset 4: where IFD0 lies.
    const uint32_t ifd0Offset = static_cast<uint32_t>(TIFF_HEADER_LENGTH + layout.ifd0Gap);
    // An override changes only this field; IFD0 itself still follows the header and the gap. The
    // computed offset relies on the byte order mark and the magic being two bytes each.
    Put32(&tiff, big, layout.ifd0Offset >= 0 ? static_cast<uint32_t>(layout.ifd0Offset) : ifd0Offset);
    tiff.insert(tiff.end(), layout.ifd0Gap, 0);

    // IFD0, and IFD1 right after IFD0's next-IFD offset.
    const uint32_t count =
        layout.entryCount >= 0 ? static_cast<uint32_t>(layout.entryCount) : static_cast<uint32_t>(layout.ifd0.size());
    // Uses the entries really written, not the entryCount override. With four entries and no gap,
    // IFD1 starts at 8 + 2 + 48 + 4 = 62.
    const uint32_t ifd1Offset =
        layout.ifd1.empty() ? 0 : static_cast<uint32_t>(ifd0Offset + 2 + IFD_ENTRY_LENGTH * layout.ifd0.size() + 4);
    // An IFD1 forces the link to be written even when nextIfdOffset is false, since the computed
    // offset allows 4 bytes for it.
    PutIfd(&tiff, big, count, layout.ifd0, layout.nextIfdOffset || !layout.ifd1.empty(), ifd1Offset);
    if (!layout.ifd1.empty())
        PutIfd(&tiff, big, static_cast<uint32_t>(layout.ifd1.size()), layout.ifd1, true, 0);

    tiff.insert(tiff.end(), layout.tiffTail.begin(), layout.tiffTail.end());
    return tiff;
}

Bytes WrapTiff(const Bytes& tiff, int32_t segmentLength)
{
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    // The length covers its own 2 bytes, the 6 of the Exif header and the TIFF data, but not the
    // marker: 26 bytes of TIFF data give 34. Put16 keeps the low 16 bits, so the computed length
    // holds up to 65527 bytes of TIFF data.
    const uint32_t length =
        segmentLength >= 0 ? static_cast<uint32_t>(segmentLength) : static_cast<uint32_t>(8 + tiff.size());
    Put16(&jpeg, true, length);
    const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    jpeg.insert(jpeg.end(), exifHeader, exifHeader + 6);
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    return jpeg;
}

Bytes BuildJpeg(const ExifLayout& layout)
{
    return Concat(WrapTiff(BuildTiff(layout), layout.segmentLength), layout.afterSegment);
}

ThumbnailTiff BuildThumbnailTiff(const ThumbnailExifLayout& layout, const Bytes& thumbnail)
{
    const bool big = layout.bigEndian;
    ThumbnailTiff built = {};

    // IFD0 at 8, its link right after its entries, IFD1 right after the link.
    ExifLayout tiff;
    tiff.bigEndian = big;
    tiff.ifd0 = layout.ifd0;
    if (layout.orientation >= 0) {
        // The index must not exceed the number of other entries, as it is used directly as an
        // insert position.
        tiff.ifd0.insert(tiff.ifd0.begin() + static_cast<std::ptrdiff_t>(layout.orientationIndex),
                         ShortEntry(big, TAG_ORIENTATION, static_cast<uint16_t>(layout.orientation)));
        // As the first entry, the value byte is at 8 + 2 + 8 = 18 in II and at 19 in MM.
        built.orientationValueOffset = TIFF_HEADER_LENGTH + 2 + IFD_ENTRY_LENGTH * layout.orientationIndex + (big ? 9 : 8);
    }
    // Must come after the insert above, so that the Orientation entry is counted. With that entry
    // alone the link is at 22 and IFD1 at 26.
    built.linkOffset = TIFF_HEADER_LENGTH + 2 + IFD_ENTRY_LENGTH * tiff.ifd0.size();
    built.ifd1Offset = built.linkOffset + 4;

    // IFD1's entries in tag order; the thumbnail after IFD1's link and the gap.
    std::vector<IfdEntry>& ifd1 = tiff.ifd1;
    // Gives the offset of the next entry to be added, so it has to be called before the push_back
    // it describes.
    auto place = [&]() { return built.ifd1Offset + 2 + IFD_ENTRY_LENGTH * ifd1.size(); };
    auto sized = [&](uint16_t tag, uint32_t value) {
        return layout.sizeType == TYPE_LONG ? LongEntry(big, tag, value)
                                            : ShortEntry(big, tag, static_cast<uint16_t>(value));
    };
    auto located = [&](uint16_t tag, uint32_t value) {
        return layout.locatorType == TYPE_SHORT ? ShortEntry(big, tag, static_cast<uint16_t>(value))
                                                : LongEntry(big, tag, value);
    };
    // The thumbnail's offset is stored in an entry of IFD1, so the final number of entries is
    // needed before they exist. This sum must match the pushes below: 3 with no optional entry, 6
    // with all of them.
    const size_t entryCount =
        (layout.sizeType != 0 ? 2 : 0) + 1 + (layout.ifd1Orientation >= 0 ? 1 : 0) + 2;
    // With IFD1 at 26, three entries and no gap, the thumbnail starts at 26 + 2 + 36 + 4 = 68.
    built.thumbnailOffset = built.ifd1Offset + 2 + IFD_ENTRY_LENGTH * entryCount + 4 + layout.thumbnailGap;
    if (layout.sizeType != 0) {
        built.widthEntryOffset = place();
        ifd1.push_back(sized(TAG_IMAGE_WIDTH, layout.width));
        built.heightEntryOffset = place();
        ifd1.push_back(sized(TAG_IMAGE_LENGTH, layout.height));
    }
    ifd1.push_back(ShortEntry(big, TAG_COMPRESSION, 6));
    if (layout.ifd1Orientation >= 0) {
        built.ifd1OrientationEntryOffset = place();
        ifd1.push_back(ShortEntry(big, TAG_ORIENTATION, static_cast<uint16_t>(layout.ifd1Orientation)));
    }
    built.formatEntryOffset = place();
    ifd1.push_back(located(TAG_JPEG_INTERCHANGE_FORMAT, static_cast<uint32_t>(built.thumbnailOffset)));
    built.lengthEntryOffset = place();
    ifd1.push_back(located(TAG_JPEG_INTERCHANGE_FORMAT_LENGTH, static_cast<uint32_t>(thumbnail.size())));

    // BuildTiff puts the tail right after IFD1's link, so the gap has to come first and be as long
    // as the one counted in thumbnailOffset.
    tiff.tiffTail.assign(layout.thumbnailGap, 0);
    tiff.tiffTail.insert(tiff.tiffTail.end(), thumbnail.begin(), thumbnail.end());
    tiff.tiffTail.insert(tiff.tiffTail.end(), layout.tiffTail.begin(), layout.tiffTail.end());
    built.tiff = BuildTiff(tiff);
    return built;
}

Bytes ExifWithThumbnail(const ThumbnailExifLayout& layout, const Bytes& thumbnail)
{
    const Bytes wrapped = WrapTiff(BuildThumbnailTiff(layout, thumbnail).tiff);
    // Drops the SOI that WrapTiff writes, leaving the segment from its marker on.
    return Bytes(wrapped.begin() + 2, wrapped.end());
}

Bytes SpliceApp1(const Bytes& jpeg, const Bytes& app1, bool keepJfif)
{
    size_t rest = 2;
    // The five bytes compared take in the zero that ends the name, so an APP0 of another kind
    // stays.
    const bool jfifFirst = jpeg.size() >= 11 && jpeg[2] == 0xFF && jpeg[3] == 0xE0
                           && std::equal(jpeg.begin() + 6, jpeg.begin() + 11, "JFIF");
    if (jfifFirst && !keepJfif)
        rest = 4 + (static_cast<size_t>(jpeg[4]) << 8 | jpeg[5]);
    // Sized once and copied into: g++ 12 at -O3 takes the growth of a
    // two-byte vector by insert for a write past its end.
    Bytes spliced(2 + app1.size() + (jpeg.size() - rest));
    // The picture must hold its SOI and, when the JFIF segment is dropped, all of that segment,
    // because the size above comes from an unsigned subtraction.
    auto at = std::copy(jpeg.begin(), jpeg.begin() + 2, spliced.begin());
    at = std::copy(app1.begin(), app1.end(), at);
    std::copy(jpeg.begin() + static_cast<std::ptrdiff_t>(rest), jpeg.end(), at);
    return spliced;
}

Bytes WithoutJfif(const Bytes& jpeg)
{
    Bytes bytes = jpeg;
    // Goes by the marker alone, unlike SpliceApp1, which also compares the name. A length of 16
    // removes 18 bytes, marker included.
    if (bytes.size() > 6 && bytes[2] == 0xFF && bytes[3] == 0xE0)
        bytes.erase(bytes.begin() + 2, bytes.begin() + 4 + (bytes[4] << 8 | bytes[5]));
    return bytes;
}

Bytes JfifSegment()
{
    // The length 0x0010 counts itself and the 14 bytes after it, but not the marker.
    return {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
}

Bytes AdobeSegment(unsigned char transform)
{
    // "Adobe", version 100, flags 0 and 0, the colour transform.
    return {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, transform};
}

Bytes FrameOnlyJpeg(uint16_t width, uint16_t height, unsigned char sofMarker, size_t padding)
{
    Bytes jpeg = {0xFF, 0xD8};
    if (padding > 0) {
        jpeg.push_back(0xFF);
        jpeg.push_back(0xFE);
        // The comment's length counts its own 2 bytes, so padding can be at most 65533. The SOFn
        // marker then starts at 6 + padding instead of at 2.
        Put16(&jpeg, true, static_cast<uint32_t>(padding + 2));
        jpeg.insert(jpeg.end(), padding, 'x');
    }
    // SOFn: length 11, precision 8, height, width, one component (id 1,
    // sampling 1x1, table 0).
    jpeg.push_back(0xFF);
    jpeg.push_back(sofMarker);
    Put16(&jpeg, true, 11);
    jpeg.push_back(8);
    // The frame header stores height before width, the reverse of the parameters.
    Put16(&jpeg, true, height);
    Put16(&jpeg, true, width);
    const Bytes component = {1, 1, 0x11, 0};
    jpeg.insert(jpeg.end(), component.begin(), component.end());
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return jpeg;
}

size_t SegmentEnd(const Bytes& jpeg)
{
    if (jpeg.size() < 6)
        return 0;
    // Takes the first segment's length as it stands, so the result can lie beyond the end of a cut
    // or altered file.
    return 4 + (static_cast<size_t>(jpeg[4]) << 8 | jpeg[5]);
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    return both;
}

Bytes Prefix(const Bytes& bytes, size_t length)
{
    // A length beyond the end gives the whole of the bytes.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length < bytes.size() ? length : bytes.size()));
}

ScopedTempDir::ScopedTempDir()
{
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error)
        return;
    // Tests of several programs may run at once: a name from the clock and a
    // random number, tried again while it is taken.
    std::random_device device;
    // Mixing in the clock keeps names apart even where random_device repeats its sequence.
    std::mt19937_64 generator(device() ^ static_cast<uint64_t>(
                                             std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[40];
        (void)snprintf(name, sizeof name, "vellumark-test-%016llx", static_cast<unsigned long long>(generator()));
        const fs::path candidate = base / name;
        // create_directory returns false without an error when the folder is already there, so
        // only a newly made one is taken. After 100 failed attempts path_ stays empty.
        if (fs::create_directory(candidate, error) && !error) {
            path_ = candidate.string();
            return;
        }
    }
}

ScopedTempDir::~ScopedTempDir()
{
    if (path_.empty())
        return;
    // The error_code overloads report failures here instead of throwing filesystem errors out of
    // the destructor. Each folder gets its rights back before the walk steps into it.
    std::error_code error;
    // Tests take away write bits to make files refuse; give them back so that
    // everything can go.
    for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end; it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    (void)fs::remove_all(path_, error);
}

std::string ScopedTempDir::Join(const std::string& name) const
{
    // With an empty path_ the result would start at the separator, so Path() has to be checked
    // first.
    return path_ + static_cast<char>(fs::path::preferred_separator) + name;
}

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // Empty input skips fwrite, as data() may be null then, and still leaves an empty file.
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports buffered bytes that could not be written.
    return fclose(file) == 0 && written;
}
