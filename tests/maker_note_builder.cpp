// Lays out the maker notes of the cameras that keep a preview in their EXIF
// segment, each IFD in the note's byte order with its values after it, as
// the cameras write them.
#include "maker_note_builder.h"

#include <cstring>

namespace {

// Builds in memory a TIFF block whose maker note ends with a given preview. ShapeOf turns a layout
// into a table: the Make, the note's header and its entries, with placeholders where preview
// offsets and sizes belong. BuildMakerNoteTiff measures that table with IfdSize, fixes every
// position, sizes the buffer once, and then has LayIfd fill in the note's IFDs. IfdSize and LayIfd
// must agree on how much room an entry takes, or the preview would overwrite values. PreviewAt
// carries the preview's place into LayIfd and the positions of the first start and length fields
// back out.
const uint16_t TYPE_BYTE = 1;
const uint16_t TYPE_UNDEFINED = 7;
const uint16_t TYPE_IFD = 13;

enum EntryKind {
    VALUE,           // the value field holds `value` (a SHORT's first two bytes, or the whole field)
    DATA,            // `data` after the IFD, its offset from the base in the value field
    SIZE,            // int16u[2]: the preview's width and height
    PREVIEW_START,   // LONG: the preview's offset from the base
    PREVIEW_LENGTH,  // LONG: its stored length
    PREVIEW_INLINE,  // the preview as the entry's value: its count and offset
    SUB_IFD          // `sub` laid out after the IFD, its offset from the base in the value field
};

// `value` is read for VALUE, `data` for DATA and `sub` for SUB_IFD; the other kinds take their
// numbers from PreviewAt when the entry is laid out.
struct NoteEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    EntryKind kind;
    uint32_t value = 0;
    Bytes data;
    std::vector<NoteEntry> sub;
};

NoteEntry Value(uint16_t tag, uint16_t type, uint32_t value)
{
    return {tag, type, 1, VALUE, value, {}, {}};
}

// The count of 1 holds for a start, a length and a sub-IFD pointer; LayIfd overwrites it for SIZE
// (with 2) and for PREVIEW_INLINE (with the stored length).
NoteEntry Kind(uint16_t tag, uint16_t type, EntryKind kind)
{
    return {tag, type, 1, kind, 0, {}, {}};
}

// The count is the number of bytes, so this fits only types of one byte per value, such as BYTE
// and UNDEFINED.
NoteEntry Data(uint16_t tag, uint16_t type, const Bytes& data)
{
    return {tag, type, static_cast<uint32_t>(data.size()), DATA, 0, data, {}};
}

// Rounds up to an even number, 13 to 14 and 18 to 18, since TIFF wants values to start at even
// offsets.
size_t Even(size_t n)
{
    return n + (n & 1);
}

// Entry count (2), 12 bytes an entry, link (4), then values too long for their field and whole
// sub-IFDs. The preview is left out, as it follows all of this. Nikon's table gives 2 + 24 + 4 =
// 30, plus 42 for its sub-IFD of three entries: 72.
size_t IfdSize(const std::vector<NoteEntry>& entries)
{
    size_t size = 2 + 12 * entries.size() + 4;
    for (const NoteEntry& e : entries) {
        if (e.kind == DATA && e.data.size() > 4)
            size += Even(e.data.size());
        if (e.kind == SUB_IFD)
            size += IfdSize(e.sub);
    }
    return size;
}

struct PreviewAt {
    size_t offset;
    size_t length;
    uint32_t width, height;
    // Taken off each stored start, so that it points that many bytes before the preview.
    size_t miss;
    // 0 means not set yet; no value field can lie there, because the TIFF header does.
    size_t startField = 0;   // where LayIfd put the first start and length
    size_t lengthField = 0;
};

void Store16At(Bytes* tiff, size_t at, bool bigEndian, uint32_t value)
{
    Store16(tiff, at, bigEndian, value);
}

// Lays `entries` out as an IFD at `at` of `tiff` (sized already), offsets
// counted from `base`.
void LayIfd(Bytes* tiff, size_t at, size_t base, bool bigEndian, const std::vector<NoteEntry>& entries,
            PreviewAt& preview)
{
    Store16(tiff, at, bigEndian, static_cast<uint32_t>(entries.size()));
    // `extra` is the next free byte for values outside the entries; it begins just past the link
    // and moves on as they are placed.
    size_t extra = at + 2 + 12 * entries.size() + 4;
    Store32(tiff, extra - 4, bigEndian, 0);
    for (size_t i = 0; i < entries.size(); i++) {
        const NoteEntry& e = entries[i];
        const size_t entry = at + 2 + 12 * i;
        Store16(tiff, entry, bigEndian, e.tag);
        Store16(tiff, entry + 2, bigEndian, e.type);
        Store32(tiff, entry + 4, bigEndian, e.count);
        switch (e.kind) {
        case VALUE:
            // A SHORT sits in the first two bytes of the field in either byte order. Written as a
            // big-endian LONG, 6 would be 00 00 00 06 and read back as the SHORT 0.
            if (e.type == TYPE_SHORT)
                Store16(tiff, entry + 8, bigEndian, e.value);
            else
                Store32(tiff, entry + 8, bigEndian, e.value);
            break;
        case DATA:
            // TIFF keeps a value of up to four bytes in the field itself; a longer one goes after
            // the IFD with its offset here. IfdSize draws the line at the same length.
            if (e.data.size() <= 4) {
                std::memcpy(tiff->data() + entry + 8, e.data.data(), e.data.size());
            } else {
                std::memcpy(tiff->data() + extra, e.data.data(), e.data.size());
                Store32(tiff, entry + 8, bigEndian, static_cast<uint32_t>(extra - base));
                extra += Even(e.data.size());
            }
            break;
        case SIZE:
            // Two SHORTs fill the four-byte field exactly: width first, then height.
            Store32(tiff, entry + 4, bigEndian, 2);
            Store16At(tiff, entry + 8, bigEndian, preview.width);
            Store16At(tiff, entry + 10, bigEndian, preview.height);
            break;
        case PREVIEW_START:
            // Only the first start is kept, so in the aliased Olympus layout this stays the field
            // of 0x0088, not of 0x1036.
            preview.startField = preview.startField != 0 ? preview.startField : entry + 8;
            // For Nikon the preview lies at 188 and the base at 108, so 80 is stored, or 64 with a
            // miss of 16.
            Store32(tiff, entry + 8, bigEndian, static_cast<uint32_t>(preview.offset - preview.miss - base));
            break;
        case PREVIEW_LENGTH:
            preview.lengthField = preview.lengthField != 0 ? preview.lengthField : entry + 8;
            Store32(tiff, entry + 8, bigEndian, static_cast<uint32_t>(preview.length));
            break;
        case PREVIEW_INLINE:
            // The value is written as an offset whatever its length, so the preview must be longer
            // than four bytes. Neither startField nor lengthField is set here.
            Store32(tiff, entry + 4, bigEndian, static_cast<uint32_t>(preview.length));
            Store32(tiff, entry + 8, bigEndian, static_cast<uint32_t>(preview.offset - preview.miss - base));
            break;
        case SUB_IFD:
            // The sub-IFD shares `base` and `preview`, so its offsets count from the same place
            // and its start and length fields are recorded too. `extra` may move on only after its
            // value has been stored as the pointer.
            LayIfd(tiff, extra, base, bigEndian, e.sub, preview);
            Store32(tiff, entry + 8, bigEndian, static_cast<uint32_t>(extra - base));
            extra += IfdSize(e.sub);
            break;
        }
    }
}

// The length is passed because the headers hold NUL bytes, at which a plain C string would end.
Bytes Text(const char* text, size_t length)
{
    return Bytes(text, text + length);
}

Bytes ByteOrderMark(bool bigEndian)
{
    return bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
}

// One layout: the Make, the note's header, where its IFD starts in the note,
// whether its offsets count from the note (or a header in it), its entries.
struct NoteShape {
    std::string make;
    // The note's IFD begins right after these bytes, so any IFD offset inside the header has to
    // agree with the header's length.
    Bytes header;
    // When false, offsets count from the TIFF header and baseInNote is ignored.
    bool baseIsNote = false;       // offsets from the note's first byte
    size_t baseInNote = 0;         // ... plus this
    // The preview is stored only as an entry's value, so no room is added after it.
    bool inline_ = false;
    std::vector<NoteEntry> entries;
};

// Entries are listed by ascending tag, as TIFF requires, and LayIfd writes them in the order
// given. `bigEndian` matters only to headers that hold a byte order mark or numbers.
NoteShape ShapeOf(NoteLayout layout, bool bigEndian)
{
    NoteShape s;
    const Bytes order = ByteOrderMark(bigEndian);
    switch (layout) {
    case NoteLayout::NIKON:
    case NoteLayout::UNKNOWN: {
        s.make = layout == NoteLayout::NIKON ? "NIKON CORPORATION" : "ACME OPTICAL";
        // Both names have five letters, so the two notes are alike from the header's length on;
        // only the Make and these letters tell them apart.
        s.header = layout == NoteLayout::NIKON ? Text("Nikon\0\x02\x10\0\0", 10) : Text("Acmex\0\x02\x10\0\0", 10);
        Bytes inner = order;
        Bytes rest(6, 0);
        Store16(&rest, 0, bigEndian, 42);
        // The inner IFD offset of 8 counts from the base at 10, giving 18, the length of the whole
        // header, where the IFD does start.
        Store32(&rest, 2, bigEndian, 8);
        inner.insert(inner.end(), rest.begin(), rest.end());
        s.header.insert(s.header.end(), inner.begin(), inner.end());
        s.baseIsNote = true;
        s.baseInNote = 10;
        NoteEntry previewIfd = Kind(0x0011, TYPE_LONG, SUB_IFD);
        previewIfd.sub = {Value(0x0103, TYPE_SHORT, 6), Kind(0x0201, TYPE_LONG, PREVIEW_START),
                          Kind(0x0202, TYPE_LONG, PREVIEW_LENGTH)};
        s.entries = {Data(0x0001, TYPE_UNDEFINED, Text("0210", 4)), previewIfd};
        break;
    }
    case NoteLayout::CASIO:
    case NoteLayout::CASIO_INLINE:
    case NoteLayout::CASIO_ALIASED:
        s.make = "CASIO COMPUTER CO.,LTD.";
        s.header = Text("QVC\0\0\0", 6);
        if (layout == NoteLayout::CASIO_ALIASED)
            s.entries = {Kind(0x0002, TYPE_SHORT, SIZE), Kind(0x0003, TYPE_LONG, PREVIEW_LENGTH),
                         Kind(0x0004, TYPE_LONG, PREVIEW_START), Kind(0x2000, TYPE_UNDEFINED, PREVIEW_INLINE)};
        else if (layout == NoteLayout::CASIO)
            s.entries = {Kind(0x0002, TYPE_SHORT, SIZE), Kind(0x0003, TYPE_LONG, PREVIEW_LENGTH),
                         Kind(0x0004, TYPE_LONG, PREVIEW_START), Value(0x0008, TYPE_SHORT, 1)};
        else
            s.entries = {Value(0x0008, TYPE_SHORT, 1), Kind(0x2000, TYPE_UNDEFINED, PREVIEW_INLINE)};
        // False for the aliased layout although it has an inline entry: its 0x0003 length and
        // 0x2000 count then both include the room and describe the same bytes.
        s.inline_ = layout == NoteLayout::CASIO_INLINE;
        break;
    case NoteLayout::OLYMPUS_OLD:
    case NoteLayout::OLYMPUS_ALIASED:
        s.make = "OLYMPUS OPTICAL CO.,LTD";
        s.header = Text("OLYMP\0\x01\0", 8);
        s.entries = {Kind(0x0088, TYPE_LONG, PREVIEW_START), Kind(0x0089, TYPE_LONG, PREVIEW_LENGTH),
                     Value(0x0201, TYPE_SHORT, 2)};
        // Appended after 0x0201, these keep the tags in ascending order.
        if (layout == NoteLayout::OLYMPUS_ALIASED)
            s.entries.insert(s.entries.end(), {Value(0x1035, TYPE_LONG, 1), Kind(0x1036, TYPE_LONG, PREVIEW_START),
                                               Kind(0x1037, TYPE_LONG, PREVIEW_LENGTH)});
        break;
    case NoteLayout::OLYMPUS:
    case NoteLayout::OLYMPUS_SETTINGS: {
        s.make = "OLYMPUS IMAGING CORP.";
        s.header = Text("OLYMPUS\0", 8);
        s.header.insert(s.header.end(), order.begin(), order.end());
        Bytes version(2, 0);
        Store16(&version, 0, bigEndian, 3);
        s.header.insert(s.header.end(), version.begin(), version.end());
        s.baseIsNote = true;
        if (layout == NoteLayout::OLYMPUS) {
            s.entries = {Value(0x1035, TYPE_LONG, 1), Kind(0x1036, TYPE_LONG, PREVIEW_START),
                         Kind(0x1037, TYPE_LONG, PREVIEW_LENGTH)};
        } else {
            NoteEntry settings = Kind(0x2020, TYPE_IFD, SUB_IFD);
            settings.sub = {Data(0x0000, TYPE_UNDEFINED, Text("0100", 4)), Value(0x0100, TYPE_LONG, 1),
                            Kind(0x0101, TYPE_LONG, PREVIEW_START), Kind(0x0102, TYPE_LONG, PREVIEW_LENGTH)};
            s.entries = {Data(0x0000, TYPE_UNDEFINED, Text("0100", 4)), settings};
        }
        break;
    }
    case NoteLayout::EPSON:
        s.make = "SEIKO EPSON CORP.";
        s.header = Text("EPSON\0\x01\0", 8);
        s.entries = {Value(0x0201, TYPE_SHORT, 2), Kind(0x0280, TYPE_BYTE, PREVIEW_INLINE)};
        s.inline_ = true;
        break;
    case NoteLayout::PENTAX:
        s.make = "PENTAX Corporation";
        s.header = Text("AOC\0", 4);
        s.header.insert(s.header.end(), order.begin(), order.end());
        s.entries = {Data(0x0000, TYPE_BYTE, Bytes{3, 0, 0, 0}), Kind(0x0002, TYPE_SHORT, SIZE),
                     Kind(0x0003, TYPE_LONG, PREVIEW_LENGTH), Kind(0x0004, TYPE_LONG, PREVIEW_START)};
        break;
    case NoteLayout::PENTAX_NEW:
        s.make = "PENTAX";
        s.header = Text("PENTAX \0", 8);
        s.header.insert(s.header.end(), order.begin(), order.end());
        // The entries match the older Pentax layout in their tags; what differs is that offsets
        // count from the note instead of the TIFF header.
        s.baseIsNote = true;
        s.entries = {Data(0x0000, TYPE_BYTE, Bytes{9, 0, 0, 0}), Kind(0x0002, TYPE_SHORT, SIZE),
                     Kind(0x0003, TYPE_LONG, PREVIEW_LENGTH), Kind(0x0004, TYPE_LONG, PREVIEW_START)};
        break;
    case NoteLayout::SIGMA:
        s.make = "SIGMA";
        s.header = Text("SIGMA\0\0\0\x01\0", 10);
        s.entries = {Kind(0x001a, TYPE_LONG, PREVIEW_START), Kind(0x001b, TYPE_LONG, PREVIEW_LENGTH),
                     Kind(0x001c, TYPE_SHORT, SIZE)};
        break;
    case NoteLayout::SIGMA_LATER:
        s.make = "SIGMA";
        s.header = Text("SIGMA\0\0\0\x01\0", 10);
        // 0x001c is the start here but the size in the earlier layout; the entry's type, LONG
        // against SHORT, tells which is meant.
        s.entries = {Kind(0x001c, TYPE_LONG, PREVIEW_START), Kind(0x001d, TYPE_LONG, PREVIEW_LENGTH),
                     Kind(0x001e, TYPE_SHORT, SIZE)};
        break;
    case NoteLayout::SONY_ERICSSON:
        s.make = "Sony Ericsson";
        s.header = Text("SEMC MS\0\0\0\0\x01\0\x04\0\0\0\0\0\0", 20);
        s.baseIsNote = true;
        // The IFD follows the 20-byte header, so it lies 8 bytes past this base.
        s.baseInNote = 12;
        s.entries = {Kind(0x0201, TYPE_LONG, PREVIEW_START), Kind(0x0202, TYPE_LONG, PREVIEW_LENGTH),
                     Data(0x2000, TYPE_UNDEFINED, Bytes{1, 0, 0, 0})};
        break;
    case NoteLayout::SONY:
        s.make = "SONY";
        s.header = Text("SONY DSC \0\0\0", 12);
        s.entries = {Value(0x0102, TYPE_LONG, 2), Kind(0x2001, TYPE_UNDEFINED, PREVIEW_INLINE)};
        s.inline_ = true;
        break;
    }
    return s;
}

}  // namespace

const char* NoteLayoutName(NoteLayout layout)
{
    // Indexed by the enum's value, so the names must stay in NoteLayout's order and a new layout
    // needs its name at the same place.
    static const char* const names[] = {"Nikon",   "Casio",      "CasioInline", "OlympusOld",   "Olympus",
                                        "OlympusCameraSettings", "Epson", "Pentax", "PentaxNew", "Sigma",
                                        "SigmaLater", "SonyEricsson", "Sony", "Unknown",
                                        "CasioAliased", "OlympusAliased"};
    return names[static_cast<int>(layout)];
}

MakerNoteTiff BuildMakerNoteTiff(NoteLayout layout, bool bigEndian, int orientation, const Bytes& preview, size_t room,
                                 bool pointerMiss)
{
    const NoteShape shape = ShapeOf(layout, bigEndian);
    MakerNoteTiff built;
    // TIFF header, IFD0 (Make, Orientation, Exif IFD; link 0), the Make,
    // the Exif IFD (ExifVersion, MakerNote; link 0), the note.
    const size_t ifd0 = 8;
    const size_t makeAt = ifd0 + 2 + 3 * 12 + 4;
    // The count of an ASCII value includes its NUL. Every Make here takes at least five bytes with
    // it ("SONY" exactly five), so it always belongs outside the entry, as laid out below.
    const Bytes make = Text(shape.make.c_str(), shape.make.size() + 1);
    const size_t exifIfd = makeAt + Even(make.size());
    const size_t noteAt = exifIfd + 2 + 2 * 12 + 4;
    const size_t ifdInNote = shape.header.size();
    const size_t noteIfd = noteAt + ifdInNote;
    const size_t base = shape.baseIsNote ? noteAt + shape.baseInNote : 0;
    const size_t previewAt = noteIfd + IfdSize(shape.entries);
    const size_t stored = shape.inline_ ? preview.size() : preview.size() + room;
    // The note runs to the end of the stored preview, which is also the end of the TIFF data.
    const size_t noteLength = previewAt + stored - noteAt;

    Bytes& tiff = built.tiff;
    // The zero fill supplies both IFD links, the padding after odd lengths, the unused half of
    // SHORT fields and the room after the preview; none of these is written again.
    tiff.assign(noteAt + noteLength, 0);
    const Bytes order = ByteOrderMark(bigEndian);
    tiff[0] = order[0];
    tiff[1] = order[1];
    Store16(&tiff, 2, bigEndian, 42);
    Store32(&tiff, 4, bigEndian, static_cast<uint32_t>(ifd0));
    // Writes all of an entry but its value field, which the caller fills as a SHORT, an offset or
    // raw bytes.
    auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count) {
        Store16(&tiff, at, bigEndian, tag);
        Store16(&tiff, at + 2, bigEndian, type);
        Store32(&tiff, at + 4, bigEndian, count);
    };
    Store16(&tiff, ifd0, bigEndian, 3);
    entry(ifd0 + 2, TAG_MAKE, TYPE_ASCII, static_cast<uint32_t>(make.size()));
    Store32(&tiff, ifd0 + 10, bigEndian, static_cast<uint32_t>(makeAt));
    entry(ifd0 + 14, TAG_ORIENTATION, TYPE_SHORT, 1);
    Store16(&tiff, ifd0 + 22, bigEndian, static_cast<uint32_t>(orientation));
    // Points at the low byte of the SHORT, 30 in little-endian and 31 in big-endian data, so
    // changing that single byte changes the orientation.
    built.orientationValueOffset = ifd0 + 22 + (bigEndian ? 1 : 0);
    entry(ifd0 + 26, 0x8769, TYPE_LONG, 1);
    Store32(&tiff, ifd0 + 34, bigEndian, static_cast<uint32_t>(exifIfd));
    std::memcpy(tiff.data() + makeAt, make.data(), make.size());
    Store16(&tiff, exifIfd, bigEndian, 2);
    entry(exifIfd + 2, 0x9000, 7, 4);
    std::memcpy(tiff.data() + exifIfd + 10, "0230", 4);
    // The count covers header, IFDs, preview and room, so a reader that trusts it has the whole
    // preview inside the note.
    entry(exifIfd + 14, 0x927C, 7, static_cast<uint32_t>(noteLength));
    Store32(&tiff, exifIfd + 22, bigEndian, static_cast<uint32_t>(noteAt));

    std::memcpy(tiff.data() + noteAt, shape.header.data(), shape.header.size());
    // Both stay 0 when the preview has no such frame header; the SIZE entry then says 0 by 0.
    uint32_t width = 0, height = 0;
    // SOF0 in the preview: FF C0, length (2), precision (1), height (2), width (2).
    for (size_t i = 2; i + 8 < preview.size(); i++) {
        // A plain byte search that does not step over segments: the first FF C0 or FF C9 counts,
        // even one inside an earlier segment's data.
        if (preview[i] == 0xFF && (preview[i + 1] == 0xC0 || preview[i + 1] == 0xC9)) {
            // With the bytes FF C0 00 0B 08 00 10 00 10 both height and width come out as 16.
            height = static_cast<uint32_t>(preview[i + 5] << 8 | preview[i + 6]);
            width = static_cast<uint32_t>(preview[i + 7] << 8 | preview[i + 8]);
            break;
        }
    }
    PreviewAt at = {previewAt, stored, width, height, pointerMiss ? 16u : 0u};
    LayIfd(&tiff, noteIfd, base, bigEndian, shape.entries, at);
    // Read only after LayIfd has run; both are 0 for the purely inline layouts, which have no
    // start or length entry.
    built.startField = at.startField;
    built.lengthField = at.lengthField;
    std::memcpy(tiff.data() + previewAt, preview.data(), preview.size());

    built.noteOffset = noteAt;
    built.noteLength = noteLength;
    // The true position, even when `pointerMiss` makes the stored start fall short of it.
    built.previewOffset = previewAt;
    built.previewLength = stored;
    return built;
}

// WrapTiff's result begins with the two-byte SOI, dropped here so that a caller can put its own
// SOI and other segments in front. The segment's 16-bit length also counts itself and "Exif\0\0",
// which leaves at most 65527 bytes for the TIFF data.
Bytes ExifSegmentOf(const MakerNoteTiff& built)
{
    const Bytes wrapped = WrapTiff(built.tiff);
    return Bytes(wrapped.begin() + 2, wrapped.end());
}
