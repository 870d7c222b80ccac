// Byte-built JPEG fixtures for the tests: SOI, one APP1 segment holding the
// Exif header and a TIFF structure, laid out field by field so that a test can
// give any field a value no camera writes; an APP1 with a thumbnail in IFD1 to
// put into real pictures; the markers jpegtran writes ahead of copied ones;
// and a temporary folder to put the files in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

enum : uint16_t {
    TAG_IMAGE_WIDTH = 0x0100,
    TAG_IMAGE_LENGTH = 0x0101,
    TAG_COMPRESSION = 0x0103,
    TAG_MAKE = 0x010F,
    TAG_MODEL = 0x0110,
    TAG_ORIENTATION = 0x0112,
    TAG_JPEG_INTERCHANGE_FORMAT = 0x0201,
    TAG_JPEG_INTERCHANGE_FORMAT_LENGTH = 0x0202,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4
};

// File offset of the TIFF data: SOI (2), APP1 marker (2), length (2), "Exif\0\0" (6).
const size_t TIFF_FILE_OFFSET = 12;
const size_t TIFF_HEADER_LENGTH = 8;  // byte order (2), 42 (2), IFD0 offset (4)
const size_t IFD_ENTRY_LENGTH = 12;   // tag (2), type (2), count (4), value field (4)

// One IFD entry: tag, type and count are written in the file's byte order,
// the four bytes of the value field exactly as given.
struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    unsigned char valueField[4];
};

// A SHORT entry of count 1, as cameras write Orientation: the value in the
// first two bytes of the value field in the file's byte order (II: v 00 00 00,
// MM: 00 v 00 00).
IfdEntry ShortEntry(bool bigEndian, uint16_t tag, uint16_t value);

// A SHORT entry of count 1 whose value field holds the four bytes given, in
// file order; type and count may be changed afterwards.
IfdEntry RawEntry(uint16_t tag, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3);

// A LONG entry of count 1 holding `value` in the file's byte order.
IfdEntry LongEntry(bool bigEndian, uint16_t tag, uint32_t value);

// Overwrite the 16- or 32-bit number at `at` of `bytes` (which must hold it)
// in the given byte order: to set one field of a built structure.
void Store16(Bytes* bytes, size_t at, bool bigEndian, uint32_t value);
void Store32(Bytes* bytes, size_t at, bool bigEndian, uint32_t value);

// What BuildTiff and BuildJpeg lay out. The defaults give a well-formed file:
// an 8-byte TIFF header, IFD0 right after it, its entries, the next-IFD
// offset, and optionally IFD1. Each override replaces one computed field.
struct ExifLayout {
    bool bigEndian = false;          // "MM" when true, "II" otherwise
    std::vector<IfdEntry> ifd0;      // IFD0's entries, in file order
    std::vector<IfdEntry> ifd1;      // when not empty, an IFD1 after IFD0, linked from its next-IFD offset
    size_t ifd0Gap = 0;              // zero bytes between the TIFF header and IFD0
    bool nextIfdOffset = true;       // false: the TIFF data ends with IFD0's last entry
    Bytes tiffTail;                  // bytes appended to the TIFF data, inside the segment

    Bytes byteOrderMark;             // TIFF bytes 0-1 when not empty
    Bytes magic;                     // TIFF bytes 2-3 when not empty (42 in the file's order otherwise)
    int64_t ifd0Offset = -1;         // the 32-bit IFD0 offset field (upper bits may be set); -1: computed
    int32_t entryCount = -1;         // IFD0's entry count (0 to 65535); -1: the number of entries
    int32_t segmentLength = -1;      // the APP1 length field (0 to 65535); -1: 8 + the TIFF data's length
    Bytes afterSegment;              // bytes after the APP1 segment, where the image data would go
};

// The TIFF data alone (what follows "Exif\0\0").
Bytes BuildTiff(const ExifLayout& layout);

// SOI, APP1 and the TIFF data of `layout`, then layout.afterSegment.
Bytes BuildJpeg(const ExifLayout& layout);

// SOI, APP1 marker, the length field (`segmentLength`, or 8 + tiff.size()
// when negative), "Exif\0\0", then `tiff` as given.
Bytes WrapTiff(const Bytes& tiff, int32_t segmentLength = -1);

// Where the APP1 segment of `jpeg` ends by its own length field (4 + L).
size_t SegmentEnd(const Bytes& jpeg);

// What BuildThumbnailTiff lays out, as a camera does: the TIFF header, IFD0
// (its entries with an Orientation entry among them) and its link to IFD1
// right after, then IFD1 (ImageWidth and ImageLength when asked for,
// Compression 6, its own Orientation when asked for, JPEGInterchangeFormat
// and JPEGInterchangeFormatLength, in this order, and a link of 0), then the
// thumbnail's bytes.
struct ThumbnailExifLayout {
    bool bigEndian = false;            // "MM" when true, "II" otherwise
    int orientation = 6;               // IFD0's Orientation value (a SHORT); negative: no such entry
    size_t orientationIndex = 0;       // its place among IFD0's entries, 0 to ifd0.size()
    std::vector<IfdEntry> ifd0;        // IFD0's other entries, in file order
    uint16_t sizeType = 0;             // IFD1's ImageWidth and ImageLength: TYPE_SHORT, TYPE_LONG, or 0 for none
    uint32_t width = 0;                // the values they hold
    uint32_t height = 0;
    int ifd1Orientation = -1;          // IFD1's own Orientation value (a SHORT); negative: no such entry
    uint16_t locatorType = TYPE_LONG;  // the type of the 0x0201 and 0x0202 entries
    size_t thumbnailGap = 0;           // zero bytes between IFD1's link and the thumbnail
    Bytes tiffTail;                    // bytes after the thumbnail, inside the TIFF data
};

// The TIFF data BuildThumbnailTiff made and where it put each part: TIFF
// offsets, with 0 for an entry the layout does not have.
struct ThumbnailTiff {
    Bytes tiff;
    size_t orientationValueOffset;      // IFD0's Orientation value byte (the one 1 to 8 is written in)
    size_t linkOffset;                  // IFD0's 4-byte link to IFD1
    size_t ifd1Offset;
    size_t widthEntryOffset;            // IFD1's entries (12 bytes each)
    size_t heightEntryOffset;
    size_t ifd1OrientationEntryOffset;
    size_t formatEntryOffset;           // 0x0201
    size_t lengthEntryOffset;           // 0x0202
    size_t thumbnailOffset;             // the thumbnail's first byte
};

ThumbnailTiff BuildThumbnailTiff(const ThumbnailExifLayout& layout, const Bytes& thumbnail);

// The whole APP1 segment of BuildThumbnailTiff's data: FF E1, the length,
// "Exif\0\0", the TIFF data. The thumbnail must leave the TIFF data at most
// 65527 bytes long, as one segment holds no more.
Bytes ExifWithThumbnail(const ThumbnailExifLayout& layout, const Bytes& thumbnail);

// `jpeg` (a picture from cjpeg, say) with the segment `app1` right after its
// SOI, where the reader wants EXIF data. A JFIF APP0 right after the SOI,
// as cjpeg writes one, is left out unless `keepJfif`; then it follows `app1`
// (and stays there in jpegtran's copy).
Bytes SpliceApp1(const Bytes& jpeg, const Bytes& app1, bool keepJfif = false);

// `jpeg` without the APP0 right after its SOI, where it has one: cjpeg's
// JFIF marker, which a camera does not write, in its preview or thumbnail
// or ahead of its EXIF data.
Bytes WithoutJfif(const Bytes& jpeg);

// A JFIF APP0 segment as libjpeg writes one (version 1.01, no density unit,
// 1:1, no thumbnail): 18 bytes.
Bytes JfifSegment();

// The Adobe APP14 segment jpegtran writes ahead of copied markers for a
// CMYK (`transform` 0) or YCCK (2) picture: 16 bytes.
Bytes AdobeSegment(unsigned char transform);

// The least a frame size can be read from: SOI, a comment segment of
// `padding` bytes when not 0, SOFn (`sofMarker`, one component) with
// `width` and `height`, EOI. Not a picture a decoder can show.
Bytes FrameOnlyJpeg(uint16_t width, uint16_t height, unsigned char sofMarker = 0xC0, size_t padding = 0);

// `a` followed by `b`.
Bytes Concat(const Bytes& a, const Bytes& b);

// The first `length` bytes of `bytes`.
Bytes Prefix(const Bytes& bytes, size_t length);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. Path() is empty when it could not be made.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() followed by the system's separator and `name`.
    std::string Join(const std::string& name) const;

private:
    std::string path_;
};

// Writes `bytes` as the whole of the file at `path` (binary). Returns true
// when every byte was written and the file closed.
bool WriteBytes(const std::string& path, const Bytes& bytes);
