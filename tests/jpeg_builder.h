// Byte-built JPEG fixtures for the tests: SOI, one APP1 segment holding the
// Exif header and a TIFF structure, laid out field by field so that a test can
// give any field a value no camera writes; and a temporary folder to put the
// files in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

enum : uint16_t {
    TAG_MAKE = 0x010F,
    TAG_MODEL = 0x0110,
    TAG_ORIENTATION = 0x0112,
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
