// Lays out the EXIF data of a Samsung or Minolta file with its preview after
// the picture, each IFD with its values after it, as the cameras write them.
#include "after_preview_builder.h"

#include <string>

namespace {

const uint16_t TYPE_UNDEFINED = 7;
const uint16_t TAG_EXIF_IFD = 0x8769;
const uint16_t TAG_MAKER_NOTE = 0x927C;

// Grows the buffer by two bytes and lets Store16 fill them in the chosen order, so data is laid
// down strictly front to back and the buffer's size is the next field's offset.
void Append16(Bytes* bytes, bool bigEndian, uint32_t value)
{
    bytes->resize(bytes->size() + 2);
    Store16(bytes, bytes->size() - 2, bigEndian, value);
}

void Append32(Bytes* bytes, bool bigEndian, uint32_t value)
{
    bytes->resize(bytes->size() + 4);
    Store32(bytes, bytes->size() - 4, bigEndian, value);
}

// One entry: tag, type, count and a 32-bit value field (a SHORT's value
// in its first two bytes).
void AppendEntry(Bytes* bytes, bool bigEndian, uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Append16(bytes, bigEndian, tag);
    Append16(bytes, bigEndian, type);
    Append32(bytes, bigEndian, count);
    // A SHORT sits at the front of the four-byte value field in either order. Orientation 6 in
    // big-endian data must read 00 06 00 00; one 32-bit store would give 00 00 00 06, which a
    // reader of the first two bytes takes for 0.
    if (type == TYPE_SHORT && count == 1) {
        Append16(bytes, bigEndian, value);
        Append16(bytes, bigEndian, 0);
    } else {
        Append32(bytes, bigEndian, value);
    }
}

// The length is passed in because the signatures hold NUL bytes, at which a string function would
// stop.
void AppendRaw(Bytes* bytes, const char* text, size_t length)
{
    // One byte at a time: g++'s optimizer misreads a range insert from a
    // string literal as a write past its end.
    for (size_t i = 0; i < length; i++)
        bytes->push_back(static_cast<unsigned char>(text[i]));
}

// The note at TIFF offset `at`; where its start and length fields are.
Bytes Note(AfterLayout layout, bool bigEndian, size_t at, size_t* startField, size_t* lengthField,
           size_t* aliasStartField, size_t* aliasLengthField)
{
    // Start and length values stay zero here, since the preview's place is known only once the
    // picture is appended; the caller fills them in through the field offsets. An alias offset of
    // 0 tells it that the layout has no second pointer.
    Bytes note;
    *aliasStartField = 0;
    *aliasLengthField = 0;
    switch (layout) {
    case AfterLayout::SAMSUNG_STMN:
        AppendRaw(&note, "STMN100\0", 8);
        *startField = at + 8;
        *lengthField = at + 12;
        note.resize(48, 0);
        break;
    case AfterLayout::SAMSUNG_TYPE2:
        // MakerNoteVersion, the PreviewIFD pointer, then the PreviewIFD.
        Append16(&note, bigEndian, 2);
        AppendEntry(&note, bigEndian, 0x0001, TYPE_UNDEFINED, 4, 0);
        // The pointer counts from the TIFF header, not from the note: count (2), two entries (24)
        // and link (4) put the PreviewIFD 30 bytes after `at`.
        AppendEntry(&note, bigEndian, 0x0035, TYPE_LONG, 1, static_cast<uint32_t>(at + 30));
        Append32(&note, bigEndian, 0);
        Append16(&note, bigEndian, 2);
        AppendEntry(&note, bigEndian, 0x0201, TYPE_LONG, 1, 0);
        AppendEntry(&note, bigEndian, 0x0202, TYPE_LONG, 1, 0);
        Append32(&note, bigEndian, 0);
        *startField = at + 30 + 2 + 8;
        *lengthField = at + 30 + 2 + 12 + 8;
        break;
    case AfterLayout::MINOLTA:
        Append16(&note, bigEndian, 3);
        AppendEntry(&note, bigEndian, 0x0000, TYPE_UNDEFINED, 4, 0);
        AppendEntry(&note, bigEndian, 0x0088, TYPE_LONG, 1, 0);
        AppendEntry(&note, bigEndian, 0x0089, TYPE_LONG, 1, 0);
        Append32(&note, bigEndian, 0);
        *startField = at + 2 + 12 + 8;
        *lengthField = at + 2 + 24 + 8;
        break;
    case AfterLayout::OLYMPUS_ALIASED:
        AppendRaw(&note, "OLYMP\0\x01\0", 8);
        Append16(&note, bigEndian, 5);
        AppendEntry(&note, bigEndian, 0x0088, TYPE_LONG, 1, 0);
        AppendEntry(&note, bigEndian, 0x0089, TYPE_LONG, 1, 0);
        // This entry lies between the two pointer pairs, so the alias start is the fourth entry's
        // value, 10 + 36 + 8 = 54 bytes into the note.
        AppendEntry(&note, bigEndian, 0x1035, TYPE_LONG, 1, 1);
        AppendEntry(&note, bigEndian, 0x1036, TYPE_LONG, 1, 0);
        AppendEntry(&note, bigEndian, 0x1037, TYPE_LONG, 1, 0);
        Append32(&note, bigEndian, 0);
        *startField = at + 10 + 8;
        *lengthField = at + 10 + 12 + 8;
        *aliasStartField = at + 10 + 36 + 8;
        *aliasLengthField = at + 10 + 48 + 8;
        break;
    }
    // These four characters are written byte by byte, after the entry exists, because AppendEntry
    // would store them as a number and their sequence would then depend on the byte order.
    if (layout == AfterLayout::SAMSUNG_TYPE2)
        for (size_t i = 0; i < 4; i++)
            note[2 + 8 + i] = static_cast<unsigned char>("0100"[i]);
    if (layout == AfterLayout::MINOLTA)
        for (size_t i = 0; i < 4; i++)
            note[2 + 8 + i] = static_cast<unsigned char>("MLT0"[i]);
    return note;
}

}  // namespace

const char* AfterLayoutName(AfterLayout layout)
{
    switch (layout) {
    case AfterLayout::SAMSUNG_STMN:
        return "SamsungStmn";
    case AfterLayout::SAMSUNG_TYPE2:
        return "SamsungType2";
    case AfterLayout::MINOLTA:
        return "Minolta";
    case AfterLayout::OLYMPUS_ALIASED:
        return "OlympusAliased";
    }
    return "?";
}

// Works in two passes: all offsets are computed first, so that each IFD can point forward to data
// not yet written, then the bytes are appended in that same order. The preview's start and length
// are patched in last, when the whole file stands.
AfterPreviewFile BuildAfterPreviewFile(AfterLayout layout, bool bigEndian, int orientation, const Bytes& picture,
                                       const Bytes& preview, const Bytes& after, bool zeroFirst, int miss)
{
    const char* make = layout == AfterLayout::MINOLTA           ? "Minolta Co., Ltd."
                       : layout == AfterLayout::OLYMPUS_ALIASED ? "OLYMPUS OPTICAL CO.,LTD"
                                                                : "SAMSUNG";
    const size_t makeLength = std::string(make).size() + 1;
    // IFD0 at 8: Make, Orientation, the Exif IFD; its link; the Make's bytes
    // (even); the Exif IFD (MakerNote) and its link; the note.
    const size_t makeAt = 8 + 2 + 3 * 12 + 4;
    // An odd Make would get one pad byte to keep the IFD on an even offset. SAMSUNG takes 8 bytes
    // with its NUL, so the Exif IFD is at 50 + 8 = 58 and the note at 58 + 18 = 76.
    const size_t exifAt = makeAt + makeLength + (makeLength & 1);
    const size_t noteAt = exifAt + 2 + 12 + 4;
    AfterPreviewFile file;
    const Bytes note = Note(layout, bigEndian, noteAt, &file.startField, &file.lengthField, &file.aliasStartField,
                            &file.aliasLengthField);

    Bytes tiff;
    AppendRaw(&tiff, bigEndian ? "MM" : "II", 2);
    Append16(&tiff, bigEndian, 42);
    Append32(&tiff, bigEndian, 8);
    Append16(&tiff, bigEndian, 3);
    AppendEntry(&tiff, bigEndian, TAG_MAKE, TYPE_ASCII, static_cast<uint32_t>(makeLength),
                static_cast<uint32_t>(makeAt));
    AppendEntry(&tiff, bigEndian, TAG_ORIENTATION, TYPE_SHORT, 1, static_cast<uint32_t>(orientation));
    AppendEntry(&tiff, bigEndian, TAG_EXIF_IFD, TYPE_LONG, 1, static_cast<uint32_t>(exifAt));
    Append32(&tiff, bigEndian, 0);
    AppendRaw(&tiff, make, makeLength);
    // Fills any pad byte with zero, so that the Exif IFD begins exactly where IFD0's entry says.
    tiff.resize(exifAt, 0);
    Append16(&tiff, bigEndian, 1);
    AppendEntry(&tiff, bigEndian, TAG_MAKER_NOTE, TYPE_UNDEFINED, static_cast<uint32_t>(note.size()),
                static_cast<uint32_t>(noteAt));
    Append32(&tiff, bigEndian, 0);
    // The note must land at `noteAt`, as its field offsets and its PreviewIFD pointer were
    // computed from there.
    tiff.insert(tiff.end(), note.begin(), note.end());

    const Bytes body = WithoutJfif(picture);
    file.bytes = WrapTiff(tiff);
    // The picture's own SOI is skipped, as the wrapped EXIF data already begins the file with one.
    file.bytes.insert(file.bytes.end(), body.begin() + 2, body.end());
    // Header, entry count, the Make entry, then eight bytes into the Orientation entry. The
    // value's low byte is the first of two in little-endian order and the second in big-endian.
    file.orientationOffset = TIFF_FILE_OFFSET + 8 + 2 + 12 + 8 + (bigEndian ? 1 : 0);
    file.tiffLength = tiff.size();
    file.pictureLength = file.bytes.size();
    file.previewOffset = file.bytes.size();
    file.previewLength = preview.size();
    file.bytes.insert(file.bytes.end(), preview.begin(), preview.end());
    if (zeroFirst)
        file.bytes[file.previewOffset] = 0x00;
    file.bytes.insert(file.bytes.end(), after.begin(), after.end());
    // Turns offsets within the TIFF data into file offsets, which the stores below need.
    file.startField += TIFF_FILE_OFFSET;
    file.lengthField += TIFF_FILE_OFFSET;
    // The sum is made in signed 64 bits so that `miss` may be negative: a preview at file offset
    // 5000 is stored as 4988, or as 4987 with a miss of -1.
    Store32(&file.bytes, file.startField, bigEndian,
            static_cast<uint32_t>(static_cast<int64_t>(file.previewOffset - TIFF_FILE_OFFSET) + miss));
    Store32(&file.bytes, file.lengthField, bigEndian, static_cast<uint32_t>(preview.size()));
    // Tested before the shift to file offsets, while 0 still means that there is no alias. Both
    // pointers get the same start, `miss` included, and the same length.
    if (file.aliasStartField != 0) {
        file.aliasStartField += TIFF_FILE_OFFSET;
        file.aliasLengthField += TIFF_FILE_OFFSET;
        Store32(&file.bytes, file.aliasStartField, bigEndian,
                static_cast<uint32_t>(static_cast<int64_t>(file.previewOffset - TIFF_FILE_OFFSET) + miss));
        Store32(&file.bytes, file.aliasLengthField, bigEndian, static_cast<uint32_t>(preview.size()));
    }
    return file;
}
