// Lays out pictures, MPF segments and what follows a picture byte by byte,
// in each field's own byte order and never the host's.
#include "trailer_builder.h"

// Builds byte vectors from the inside out: the two integer writers feed the segment builders, and
// those feed whole files. JPEG length fields are big-endian throughout, while the fields inside an
// MPF segment follow the layout's chosen order. An override changes only the value written in its
// field, so the real bytes stay where the layout puts them. A whole file needs its MPF segment
// built twice, first to learn its length and then with the sizes and offsets that depend on that
// length.
static void Put16(Bytes* out, bool bigEndian, uint32_t value)
{
    unsigned char high = static_cast<unsigned char>(value >> 8 & 0xFF);
    unsigned char low = static_cast<unsigned char>(value & 0xFF);
    out->push_back(bigEndian ? high : low);
    out->push_back(bigEndian ? low : high);
}

// The halves are ordered here and the bytes within each half by Put16, so both must get the same
// flag: 0x00010203 becomes 00 01 02 03 big-endian and 03 02 01 00 little-endian.
static void Put32(Bytes* out, bool bigEndian, uint32_t value)
{
    Put16(out, bigEndian, bigEndian ? value >> 16 : value & 0xFFFF);
    Put16(out, bigEndian, bigEndian ? value & 0xFFFF : value >> 16);
}

Bytes MarkerSegment(unsigned char marker, const Bytes& payload, int32_t lengthField)
{
    Bytes segment = {0xFF, marker};
    // The length counts its own two bytes but not the marker: a 65-byte payload gives 67, stored
    // as 00 43. Put16 keeps only the low 16 bits, so a payload above 65533 bytes wraps.
    Put16(&segment, true, lengthField >= 0 ? static_cast<uint32_t>(lengthField) : static_cast<uint32_t>(2 + payload.size()));
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

Bytes SyntheticPicture(const std::vector<Bytes>& scans)
{
    Bytes picture = {0xFF, 0xD8};
    const Bytes tables[] = {MarkerSegment(0xDB, Bytes(65, 1)), MarkerSegment(0xC0, Bytes(15, 2)), MarkerSegment(0xC4, Bytes(30, 3))};
    for (const Bytes& table : tables)
        picture = Concat(picture, table);
    // With no scans, EOI directly follows the tables.
    for (const Bytes& scan : scans)
        picture = Concat(Concat(picture, MarkerSegment(0xDA, {1, 1, 0, 0, 0x3F, 0})), scan);
    return Concat(picture, {0xFF, 0xD9});
}

Bytes WithExifOrientation(const Bytes& picture, bool bigEndian, uint16_t orientation)
{
    ExifLayout layout;
    layout.bigEndian = bigEndian;
    layout.ifd0 = {ShortEntry(bigEndian, TAG_ORIENTATION, orientation)};
    size_t rest = 2;
    // The APP0 segment starts at 2, and its length leaves out the two marker bytes, so a length of
    // 16 makes the kept bytes start at 20. Any APP0 is dropped, whatever its identifier.
    if (picture.size() >= 6 && picture[2] == 0xFF && picture[3] == 0xE0)
        rest = 4 + (static_cast<size_t>(picture[4]) << 8 | picture[5]);
    if (rest <= picture.size())
        layout.afterSegment.assign(picture.begin() + static_cast<std::ptrdiff_t>(rest), picture.end());
    return BuildJpeg(layout);
}

// The IFD's entries in file order: MPFVersion, NumberOfImages, MPEntry, the extras.
static size_t IfdEntryCount(const MpfLayout& layout)
{
    return (layout.withVersion ? 1 : 0) + 2 + layout.extraIfdEntries.size();
}

// With the defaults this is 4 + 8 + 0 + 2 + 36 + 4 = 54. It must match the order and widths
// BuildMpfData writes.
size_t MpfEntriesDataOffset(const MpfLayout& layout)
{
    // "MPF\0", the header, the gap, the IFD's count, entries and next-IFD offset.
    return MPF_HEADER_DATA_OFFSET + 8 + layout.ifdGap + 2 + 12 * IfdEntryCount(layout) + 4;
}

Bytes BuildMpfData(const MpfLayout& layout)
{
    const bool big = layout.bigEndian;
    Bytes data = {'M', 'P', 'F', 0};

    // Header offset 0: "II" 2A 00 or "MM" 00 2A, then where the IFD lies.
    // The mark goes in byte by byte: g++ 12 at -O3 takes the growth of a
    // four-byte vector by a ranged insert for a write past its end.
    if (!layout.byteOrderMark.empty()) {
        // A given mark does not change the order of the fields after it, which still follow
        // bigEndian.
        for (unsigned char c : layout.byteOrderMark)
            data.push_back(c);
    } else {
        data.insert(data.end(), 2, static_cast<unsigned char>(big ? 'M' : 'I'));
    }
    Put16(&data, big, 42);
    Put32(&data, big, layout.ifdOffset >= 0 ? static_cast<uint32_t>(layout.ifdOffset) : static_cast<uint32_t>(8 + layout.ifdGap));
    for (size_t i = 0; i < layout.ifdGap; i++)
        data.push_back(0);

    // The MP Index IFD.
    const uint32_t imageCount = static_cast<uint32_t>(layout.entries.size());
    Put16(&data, big, layout.ifdEntryCount >= 0 ? static_cast<uint32_t>(layout.ifdEntryCount)
                                                : static_cast<uint32_t>(IfdEntryCount(layout)));
    if (layout.withVersion) {
        Put16(&data, big, 0xB000);
        Put16(&data, big, MPF_TYPE_UNDEFINED);
        Put32(&data, big, 4);
        // Four bytes fit in the entry's value field, so the version sits there as text, with no
        // byte order.
        data.insert(data.end(), {'0', '1', '0', '0'});
    }
    Put16(&data, big, 0xB001);
    Put16(&data, big, layout.numberType);
    Put32(&data, big, layout.numberCount);
    // The value takes four bytes whatever numberType says, which keeps the entry at 12 bytes.
    Put32(&data, big, layout.numberOfImages >= 0 ? static_cast<uint32_t>(layout.numberOfImages) : imageCount);
    Put16(&data, big, 0xB002);
    Put16(&data, big, layout.entryType);
    Put32(&data, big, layout.entryCount >= 0 ? static_cast<uint32_t>(layout.entryCount) : 16 * imageCount);
    // Offsets in the index count from the MP header, not from "MPF\0": data offset 54 is stored as
    // 50.
    const uint32_t entriesOffset = static_cast<uint32_t>(MpfEntriesDataOffset(layout) - MPF_HEADER_DATA_OFFSET);
    Put32(&data, big, layout.entriesOffset >= 0 ? static_cast<uint32_t>(layout.entriesOffset) : entriesOffset);
    for (const IfdEntry& entry : layout.extraIfdEntries) {
        Put16(&data, big, entry.tag);
        Put16(&data, big, entry.type);
        Put32(&data, big, entry.count);
        // These four bytes are copied untouched, so the caller must already have them in the
        // segment's byte order.
        data.insert(data.end(), entry.valueField, entry.valueField + 4);
    }
    Put32(&data, big, layout.nextIfdOffset);

    // The MP entries.
    for (const MpfEntry& entry : layout.entries) {
        Put32(&data, big, entry.attribute);
        Put32(&data, big, entry.size);
        Put32(&data, big, entry.offset);
        Put16(&data, big, entry.dependent1);
        Put16(&data, big, entry.dependent2);
    }
    data.insert(data.end(), layout.tail.begin(), layout.tail.end());
    return data;
}

Bytes BuildMpfSegment(const MpfLayout& layout)
{
    return MarkerSegment(0xE2, BuildMpfData(layout));
}

MpfFile BuildMpfFile(const Bytes& picture, bool bigEndian, const std::vector<TrailerPart>& parts,
                     void (*shape)(MpfLayout*))
{
    // The segment goes after SOI and the APP0 and APP1 segments right after it.
    size_t place = 2;
    // Each step adds the marker's two bytes to the segment's length: from 2, an APP0 of length 16
    // leads to 20. A length running past the end is cut back below.
    while (place + 4 <= picture.size() && picture[place] == 0xFF
           && (picture[place + 1] == 0xE0 || picture[place + 1] == 0xE1))
        place += 2 + (static_cast<size_t>(picture[place + 2]) << 8 | picture[place + 3]);
    if (place > picture.size())
        place = picture.size();

    MpfLayout layout;
    layout.bigEndian = bigEndian;
    layout.entries.push_back({MP_BASELINE_PRIMARY, 0, 0});
    for (const TrailerPart& part : parts) {
        if (part.indexed)
            layout.entries.push_back({part.attribute, 0, 0});
    }
    // This runs before the measuring, so a gap, tail or extra entry it adds counts in the length.
    // It must leave the picture's entry and one for each indexed part, since they are filled by
    // position below.
    if (shape != nullptr)
        shape(&layout);
    // The zero sizes and offsets do not matter here, because those fields have a fixed width.
    const size_t segmentLength = BuildMpfSegment(layout).size();

    MpfFile file;
    file.pictureLength = picture.size() + segmentLength;
    file.segmentOffset = place;
    file.headerOffset = place + MPF_HEADER_SEGMENT_OFFSET;
    size_t partOffset = file.pictureLength;
    size_t entry = 1;
    layout.entries[0].size = static_cast<uint32_t>(file.pictureLength);
    for (const TrailerPart& part : parts) {
        file.partOffsets.push_back(partOffset);
        if (part.indexed) {
            MpfEntry& e = layout.entries[entry++];
            e.size = part.size >= 0 ? static_cast<uint32_t>(part.size) : static_cast<uint32_t>(part.bytes.size());
            // For a 1000-byte picture with the segment at 20 and one indexed part, a default
            // segment takes 90 bytes. The part then begins at 1090 and the header at 28, so the
            // offset is 1062.
            e.offset = part.offset >= 0 ? static_cast<uint32_t>(part.offset)
                                        : static_cast<uint32_t>(partOffset - file.headerOffset);
        }
        // Unindexed parts move the position too, and by their real length even when the size field
        // is overridden.
        partOffset += part.bytes.size();
    }

    file.bytes.assign(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(place));
    // Only entry values changed since the measuring, so this segment has the same length and the
    // offsets hold.
    file.bytes = Concat(file.bytes, BuildMpfSegment(layout));
    file.bytes.insert(file.bytes.end(), picture.begin() + static_cast<std::ptrdiff_t>(place), picture.end());
    for (const TrailerPart& part : parts)
        file.bytes = Concat(file.bytes, part.bytes);
    return file;
}
