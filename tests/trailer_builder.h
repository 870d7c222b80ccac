// Byte-built pictures and what follows them, for the picture-end walk, the
// MPF index and the end-to-end turns of such files: marker segments, an APP2
// MPF segment laid out field by field in either byte order, and whole files
// of a picture, the further images its index points at and appended bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg_builder.h"

// FF `marker`, the big-endian length field (2 + payload.size(), or
// `lengthField` when not negative), then `payload`.
Bytes MarkerSegment(unsigned char marker, const Bytes& payload, int32_t lengthField = -1);

// A picture the walk can cross but no decoder would show: SOI, DQT, SOF0
// and DHT segments of placeholder bytes, and for each of `scans` an SOS
// segment followed by those bytes as its entropy-coded data (stuffing,
// restart markers and all as given), then EOI.
Bytes SyntheticPicture(const std::vector<Bytes>& scans);

// `picture` (SOI first) with an APP1 of an IFD0 holding only Orientation
// `orientation` put right after SOI, in place of the picture's JFIF APP0
// when it has one (as cameras write EXIF first).
Bytes WithExifOrientation(const Bytes& picture, bool bigEndian, uint16_t orientation);

// MP attributes (flags, data format 0 = JPEG, MP type) that writers give.
enum : uint32_t {
    MP_BASELINE_PRIMARY = 0x20030000,  // representative, Baseline MP Primary Image
    MP_LARGE_THUMBNAIL = 0x00010001,   // Large Thumbnail (VGA)
    MP_UNDEFINED_TYPE = 0x00000000     // what HDR gain maps are written as
};

enum : uint16_t { MPF_TYPE_UNDEFINED = 7 };

// One MP entry as stored.
struct MpfEntry {
    uint32_t attribute;
    uint32_t size;
    uint32_t offset;  // counted from the MP header
    uint16_t dependent1 = 0;
    uint16_t dependent2 = 0;
};

// What BuildMpfData lays out: "MPF\0", the MP header, the MP Index IFD with
// MPFVersion "0100", NumberOfImages and MPEntry (and any extra entries), its
// next-IFD offset 0, then the MP entries. Each override replaces one
// computed field, so that a test can give any field a value no writer does.
struct MpfLayout {
    bool bigEndian = false;
    std::vector<MpfEntry> entries;
    std::vector<IfdEntry> extraIfdEntries;  // after MPEntry, in the IFD's count (values as given)
    bool withVersion = true;                // false: no MPFVersion entry

    Bytes byteOrderMark;                    // header bytes 0-1 when not empty
    size_t ifdGap = 0;                      // zero bytes between the MP header and the MP Index IFD
    int64_t ifdOffset = -1;                 // the MP Index IFD offset field; -1: 8 + ifdGap, where it lies
    int32_t ifdEntryCount = -1;             // the IFD's entry count; -1: the entries laid out
    uint16_t numberType = TYPE_LONG;        // NumberOfImages's type
    uint32_t numberCount = 1;               // NumberOfImages's count
    int64_t numberOfImages = -1;            // NumberOfImages's value; -1: entries.size()
    uint16_t entryType = MPF_TYPE_UNDEFINED;    // MPEntry's type
    int64_t entryCount = -1;                // MPEntry's count; -1: 16 x entries.size()
    int64_t entriesOffset = -1;             // MPEntry's offset; -1: just after the IFD
    uint32_t nextIfdOffset = 0;             // the IFD's next-IFD link (an MP attribute IFD)
    Bytes tail;                             // bytes after the MP entries, inside the segment
};

// The segment's data ("MPF\0" on), and the whole APP2 segment (FF E2 and
// the length field before it). The MP entries begin at data offset
// MpfEntriesDataOffset(layout) when layout.entriesOffset is computed.
Bytes BuildMpfData(const MpfLayout& layout);
Bytes BuildMpfSegment(const MpfLayout& layout);
size_t MpfEntriesDataOffset(const MpfLayout& layout);

// Data offset of the MP header (after "MPF\0"), and file offset of the
// header from the segment's marker (the marker, the length field, "MPF\0").
const size_t MPF_HEADER_DATA_OFFSET = 4;
const size_t MPF_HEADER_SEGMENT_OFFSET = 8;

// One part of what follows the picture in a file BuildMpfFile makes.
struct TrailerPart {
    Bytes bytes;
    bool indexed = false;                   // an image the MPF index points at
    uint32_t attribute = MP_UNDEFINED_TYPE;  // its MP attribute
    int64_t size = -1;                      // its size field; -1: bytes.size()
    int64_t offset = -1;                    // its offset field; -1: its place, counted from the MP header
};

// A file BuildMpfFile made, and where its parts lie.
struct MpfFile {
    Bytes bytes;
    size_t pictureLength = 0;     // SOI through EOI, the APP2 segment included
    size_t segmentOffset = 0;     // the APP2 marker
    size_t headerOffset = 0;      // the MP header
    std::vector<size_t> partOffsets;  // where each part begins
};

// `picture` (SOI through EOI) with an APP2 MPF segment in `bigEndian` order
// put after SOI and the APP0 and APP1 segments that directly follow it (so
// after an EXIF APP1), then `parts` in order. The index's first entry is the
// picture (attribute MP_BASELINE_PRIMARY, its length with the segment, offset
// 0); each indexed part follows in order. `shape`, when given, changes the
// index's layout (its entries in place, their sizes and offsets not yet
// set) before it is laid out: a writer's other choices of where things go.
MpfFile BuildMpfFile(const Bytes& picture, bool bigEndian, const std::vector<TrailerPart>& parts,
                     void (*shape)(MpfLayout*) = nullptr);
