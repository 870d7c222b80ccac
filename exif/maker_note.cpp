// Finds the previews a maker note points at: the walk from IFD0 through the
// Exif IFD to the MakerNote entry, the dispatch by the note's header or the
// Make, the IFD reading the layouts share, the finders of the layouts kept
// inside the EXIF segment, and the write of a turned preview. Every count,
// offset and length is shown to lie inside the TIFF data before it is used.
#include "maker_note.h"

#include <cstring>
#include <initializer_list>

#include "maker_note_layouts.h"
#include "picture_end.h"
#include "thumbnail.h"
#include "tiff_bytes.h"

static const uint16_t TAG_MAKE = 0x010F;
static const uint16_t TAG_EXIF_IFD = 0x8769;
static const uint16_t TAG_GPS_IFD = 0x8825;
static const uint16_t TAG_INTEROP_IFD = 0xA005;
static const uint16_t TAG_MAKER_NOTE = 0x927C;
static const uint32_t TIFF_HEADER_LENGTH = 8;  // byte order (2), 42 (2), IFD0 offset (4)
static const uint32_t ENTRY_LENGTH = 12;        // tag (2), type (2), count (4), value field (4)

enum : uint16_t { TYPE_BYTE = 1, TYPE_ASCII = 2, TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_UNDEFINED = 7, TYPE_IFD = 13 };

// The longest header a known note begins with, kept clear of previews as
// an IFD is: Nikon's "Nikon\0", its version and its own TIFF header.
static const uint32_t NOTE_HEADER_GUARD = 18;

static void RecordWalked(MakerNote* note, uint32_t start, uint32_t length, bool bigEndian)
{
    note->walkedStart[note->walkedCount] = start;
    note->walkedLength[note->walkedCount] = length;
    note->walkedBigEndian[note->walkedCount] = bigEndian;
    note->walkedCount++;
}

int ReadNoteIfd(MakerNote* note, uint32_t ifdTiffOffset, bool bigEndian, NoteIfd* ifd)
{
    // Over the TIFF header, a written length would break the data's own order mark.
    if (note->walkedCount >= MAX_WALKED_IFDS || note->tiffLength < TIFF_HEADER_LENGTH + 2
        || ifdTiffOffset < TIFF_HEADER_LENGTH || ifdTiffOffset > note->tiffLength - 2)
        return 0;
    const uint32_t entryCount = TiffRead16(note->tiff, ifdTiffOffset, bigEndian);
    const uint32_t entries = ifdTiffOffset + 2;
    if (entryCount * ENTRY_LENGTH > note->tiffLength - entries)
        return 0;
    uint32_t length = 2 + entryCount * ENTRY_LENGTH;
    if (note->tiffLength - entries - entryCount * ENTRY_LENGTH >= 4)
        length += 4;
    RecordWalked(note, ifdTiffOffset, length, bigEndian);
    ifd->entriesTiffOffset = entries;
    ifd->entryCount = entryCount;
    ifd->bigEndian = bigEndian;
    return 1;
}

uint32_t FindNoteEntry(const MakerNote& note, const NoteIfd& ifd, uint16_t tag)
{
    for (uint32_t i = 0; i < ifd.entryCount; i++) {
        const uint32_t entry = ifd.entriesTiffOffset + i * ENTRY_LENGTH;
        if (TiffRead16(note.tiff, entry, ifd.bigEndian) == tag)
            return entry;
    }
    return 0;
}

int NoteEntryNumber(const MakerNote& note, uint32_t entryTiffOffset, bool bigEndian, bool shortToo, uint32_t* value,
                    PreviewNumber* number)
{
    if (entryTiffOffset == 0 || TiffRead32(note.tiff, entryTiffOffset + 4, bigEndian) != 1)
        return 0;
    const uint32_t type = TiffRead16(note.tiff, entryTiffOffset + 2, bigEndian);
    if (type == TYPE_LONG || type == TYPE_IFD) {
        *value = TiffRead32(note.tiff, entryTiffOffset + 8, bigEndian);
        *number = {entryTiffOffset + 8, 4};
        return 1;
    }
    if (type == TYPE_SHORT && shortToo) {
        *value = TiffRead16(note.tiff, entryTiffOffset + 8, bigEndian);
        *number = {entryTiffOffset + 8, 2};
        return 1;
    }
    return 0;
}

bool NoteStartsWith(const MakerNote& note, const char* header, uint32_t length)
{
    return note.noteLength >= length && memcmp(note.tiff + note.noteTiffOffset, header, length) == 0;
}

bool MakeStartsWith(const MakerNote& note, const char* prefix)
{
    const uint32_t length = static_cast<uint32_t>(strlen(prefix));
    if (note.makeLength < length)
        return false;
    for (uint32_t i = 0; i < length; i++) {
        char c = note.make[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        char p = prefix[i];
        if (p >= 'a' && p <= 'z')
            p = static_cast<char>(p - 'a' + 'A');
        if (c != p)
            return false;
    }
    return true;
}

// Where a preview's width and height lie: an int16u[2] entry (width, then
// height) of `sizeTag` in `ifd`, or none.
static void FindPreviewSize(const MakerNote& note, const NoteIfd& ifd, uint16_t sizeTag, PreviewPlace* place)
{
    place->width = {0, 0};
    place->height = {0, 0};
    const uint32_t entry = sizeTag != 0 ? FindNoteEntry(note, ifd, sizeTag) : 0;
    if (entry == 0 || TiffRead16(note.tiff, entry + 2, ifd.bigEndian) != TYPE_SHORT
        || TiffRead32(note.tiff, entry + 4, ifd.bigEndian) != 2)
        return;
    place->width = {entry + 8, 2};
    place->height = {entry + 10, 2};
}

int AddEntryPreview(const MakerNote& note, const NoteIfd& ifd, uint16_t startTag, uint16_t lengthTag,
                    uint16_t sizeTag, uint32_t base, bool shortToo, PreviewPlace* places, int* count)
{
    if (*count >= MAX_PREVIEWS)
        return 0;
    PreviewPlace place;
    uint32_t start, length;
    if (NoteEntryNumber(note, FindNoteEntry(note, ifd, startTag), ifd.bigEndian, shortToo, &start, &place.start) == 0
        || NoteEntryNumber(note, FindNoteEntry(note, ifd, lengthTag), ifd.bigEndian, shortToo, &length, &place.length)
               == 0)
        return 0;
    place.bigEndian = ifd.bigEndian;
    place.baseTiffOffset = base;
    place.previewTiffOffset = static_cast<uint64_t>(base) + start;
    place.previewLength = length;
    place.firstByteZero = false;
    FindPreviewSize(note, ifd, sizeTag, &place);
    places[(*count)++] = place;
    return 1;
}

int AddInlinePreview(const MakerNote& note, const NoteIfd& ifd, uint16_t tag, uint32_t base, PreviewPlace* places,
                     int* count)
{
    const uint32_t entry = FindNoteEntry(note, ifd, tag);
    if (*count >= MAX_PREVIEWS || entry == 0)
        return 0;
    const uint32_t type = TiffRead16(note.tiff, entry + 2, ifd.bigEndian);
    const uint32_t length = TiffRead32(note.tiff, entry + 4, ifd.bigEndian);
    // Four bytes or fewer would sit in the value field itself: no JPEG.
    if ((type != TYPE_UNDEFINED && type != TYPE_BYTE) || length <= 4)
        return 0;
    PreviewPlace place;
    place.bigEndian = ifd.bigEndian;
    place.start = {entry + 8, 4};
    place.length = {entry + 4, 4};
    place.baseTiffOffset = base;
    place.previewTiffOffset = static_cast<uint64_t>(base) + TiffRead32(note.tiff, entry + 8, ifd.bigEndian);
    place.previewLength = length;
    place.width = {0, 0};
    place.height = {0, 0};
    place.firstByteZero = false;
    places[(*count)++] = place;
    return 1;
}

// Whether a number lies whole inside the data (or is none).
static bool NumberFits(const PreviewNumber& number, uint32_t tiffLength)
{
    return number.tiffOffset == 0 || (number.size <= tiffLength && number.tiffOffset <= tiffLength - number.size);
}

bool PreviewNumbersIn(const PreviewPlace& place, uint64_t start, uint64_t length)
{
    for (const PreviewNumber* number : {&place.start, &place.length, &place.width, &place.height}) {
        if (number->tiffOffset != 0 && Overlaps(number->tiffOffset, number->size, start, length))
            return true;
    }
    return false;
}

int PreviewLeadsToJpeg(const MakerNote& note, const PreviewPlace& place)
{
    const uint64_t start = place.previewTiffOffset;
    const uint32_t length = place.previewLength;
    if (start < TIFF_HEADER_LENGTH || start >= note.tiffLength || length < 2 || length > note.tiffLength - start)
        return 0;
    const unsigned char* preview = note.tiff + start;
    return preview[0] == 0xFF && preview[1] == 0xD8 && JpegLengthInBytes(preview, length) != 0 ? 1 : 0;
}

// Whether the place a finder added may be handed on: its numbers inside
// the data; a preview that begins inside them lies whole inside, apart from
// every IFD walked and the note's header, its own numbers and those of the
// previews kept before it, and is a JPEG. One at or past the data's end lies
// after the picture, where only the file can show what it is. Its sharing
// of bytes with the places kept before it is the caller's to mark.
static bool PreviewHolds(const MakerNote& note, const PreviewPlace& place, const PreviewPlace* kept, int keptCount)
{
    if (!NumberFits(place.start, note.tiffLength) || !NumberFits(place.length, note.tiffLength)
        || !NumberFits(place.width, note.tiffLength) || !NumberFits(place.height, note.tiffLength)
        || place.start.tiffOffset == 0 || place.length.tiffOffset == 0 || place.previewLength < 2)
        return false;
    const uint64_t start = place.previewTiffOffset;
    const uint64_t length = place.previewLength;
    if (start >= note.tiffLength)
        return true;
    if (PreviewLeadsToJpeg(note, place) == 0)
        return false;
    for (int i = 0; i < note.walkedCount; i++) {
        if (Overlaps(start, length, note.walkedStart[i], note.walkedLength[i]))
            return false;
    }
    for (int i = 0; i < keptCount; i++) {
        if (PreviewNumbersIn(kept[i], start, length))
            return false;
    }
    return !PreviewNumbersIn(place, start, length);
}

// Marks how `place` shares bytes with the places kept before it: the alias
// of the first whose bytes are its very own, or overlapsAnother where it
// shares any byte otherwise. A place kept earlier whose own numbers lie in
// this one's bytes was refused by PreviewHolds already.
static void MarkSharing(PreviewPlace* place, const PreviewPlace* kept, int keptCount)
{
    place->aliasOf = -1;
    place->overlapsAnother = false;
    for (int i = 0; i < keptCount; i++) {
        if (!Overlaps(place->previewTiffOffset, place->previewLength, kept[i].previewTiffOffset,
                      kept[i].previewLength))
            continue;
        const bool same = place->previewTiffOffset == kept[i].previewTiffOffset
                          && place->previewLength == kept[i].previewLength && !kept[i].overlapsAnother;
        if (same && place->aliasOf < 0)
            place->aliasOf = kept[i].aliasOf >= 0 ? kept[i].aliasOf : i;
        else if (!same)
            place->overlapsAnother = true;
    }
    if (place->overlapsAnother)
        place->aliasOf = -1;
}

// IFD0's Make: an ASCII entry, its value inline up to 4 bytes or at its
// offset inside the data, up to its first NUL.
static void ReadMake(MakerNote* note, const NoteIfd& ifd0)
{
    note->make = "";
    note->makeLength = 0;
    const uint32_t entry = FindNoteEntry(*note, ifd0, TAG_MAKE);
    if (entry == 0 || TiffRead16(note->tiff, entry + 2, ifd0.bigEndian) != TYPE_ASCII)
        return;
    const uint32_t count = TiffRead32(note->tiff, entry + 4, ifd0.bigEndian);
    const uint32_t at = count <= 4 ? entry + 8 : TiffRead32(note->tiff, entry + 8, ifd0.bigEndian);
    if (at > note->tiffLength || count > note->tiffLength - at)
        return;
    const char* make = reinterpret_cast<const char*>(note->tiff + at);
    uint32_t length = 0;
    while (length < count && make[length] != '\0')
        length++;
    note->make = make;
    note->makeLength = length;
}

// The IFD a pointer entry `tag` of `ifd` names, recorded as walked when it
// reads; nothing when there is none.
static void WalkPointedIfd(MakerNote* note, const NoteIfd& ifd, uint16_t tag, NoteIfd* pointed)
{
    uint32_t offset;
    PreviewNumber ignored;
    pointed->entryCount = 0;
    if (NoteEntryNumber(*note, FindNoteEntry(*note, ifd, tag), ifd.bigEndian, false, &offset, &ignored) == 1)
        (void)ReadNoteIfd(note, offset, ifd.bigEndian, pointed);
}

int FindMakerNotePreviews(const unsigned char* tiff, uint32_t tiffLength, PreviewPlace* places)
{
    MakerNote note;
    note.tiff = tiff;
    note.tiffLength = tiffLength;
    note.walkedCount = 0;
    uint32_t ifd0Offset;
    if (ReadTiffHeader(tiff, tiffLength, &note.bigEndian, &ifd0Offset) == 0)
        return 0;
    NoteIfd ifd0, exif, other;
    if (ReadNoteIfd(&note, ifd0Offset, note.bigEndian, &ifd0) == 0)
        return 0;
    ReadMake(&note, ifd0);
    // The IFDs a preview must keep clear of, as writing over it would break them.
    WalkPointedIfd(&note, ifd0, TAG_EXIF_IFD, &exif);
    if (exif.entryCount == 0)
        return 0;
    WalkPointedIfd(&note, ifd0, TAG_GPS_IFD, &other);
    WalkPointedIfd(&note, exif, TAG_INTEROP_IFD, &other);
    const uint32_t link = ifd0.entriesTiffOffset + ifd0.entryCount * ENTRY_LENGTH;
    if (link <= tiffLength - 4)
        (void)ReadNoteIfd(&note, TiffRead32(tiff, link, note.bigEndian), note.bigEndian, &other);

    // The MakerNote entry: UNDEFINED, its bytes at an offset inside the data.
    const uint32_t entry = FindNoteEntry(note, exif, TAG_MAKER_NOTE);
    if (entry == 0 || TiffRead16(tiff, entry + 2, note.bigEndian) != TYPE_UNDEFINED)
        return 0;
    note.noteLength = TiffRead32(tiff, entry + 4, note.bigEndian);
    note.noteTiffOffset = TiffRead32(tiff, entry + 8, note.bigEndian);
    if (note.noteLength <= 4 || note.noteTiffOffset < TIFF_HEADER_LENGTH || note.noteTiffOffset > tiffLength
        || note.noteLength > tiffLength - note.noteTiffOffset)
        return 0;
    if (note.walkedCount < MAX_WALKED_IFDS)
        RecordWalked(&note, note.noteTiffOffset, note.noteLength < NOTE_HEADER_GUARD ? note.noteLength : NOTE_HEADER_GUARD,
                     note.bigEndian);

    PreviewPlace found[MAX_PREVIEWS];
    int count = 0;
    for (MakerNoteFinder finder : MakerNoteLayouts) {
        if (finder(&note, found, &count) >= 0)
            break;
    }
    int kept = 0;
    for (int i = 0; i < count && i < MAX_PREVIEWS; i++) {
        if (!PreviewHolds(note, found[i], places, kept))
            continue;
        MarkSharing(&found[i], places, kept);
        places[kept++] = found[i];
    }
    MeasurePreviewRooms(note, places, kept);
    return kept;
}

uint32_t ReadPreviewNumber(const unsigned char* tiff, const PreviewPlace& place, const PreviewNumber& number)
{
    return number.size == 2 ? TiffRead16(tiff, number.tiffOffset, place.bigEndian)
                            : TiffRead32(tiff, number.tiffOffset, place.bigEndian);
}

void WritePreviewNumber(unsigned char* tiff, const PreviewPlace& place, const PreviewNumber& number, uint32_t value)
{
    if (number.tiffOffset == 0)
        return;
    if (number.size == 2)
        TiffWrite16(tiff, number.tiffOffset, place.bigEndian, value);
    else
        TiffWrite32(tiff, number.tiffOffset, place.bigEndian, value);
}

int WritePreview(unsigned char* tiff, uint32_t tiffLength, const PreviewPlace& place, const unsigned char* turned,
                 uint32_t turnedLength)
{
    uint32_t width, height;
    if (place.previewTiffOffset >= tiffLength || place.roomLength < place.previewLength
        || place.roomLength > tiffLength - place.previewTiffOffset || turnedLength > place.roomLength || JpegFrameSize(turned, turnedLength, &width, &height) == 0
        || place.length.tiffOffset == 0 || !NumberFits(place.length, tiffLength) || !NumberFits(place.width, tiffLength)
        || !NumberFits(place.height, tiffLength))
        return -1;
    const uint32_t most = 0xFFFF;
    if ((place.length.size == 2 && turnedLength > most) || (place.width.size == 2 && width > most)
        || (place.height.size == 2 && height > most))
        return -1;
    unsigned char* preview = tiff + place.previewTiffOffset;
    memcpy(preview, turned, turnedLength);
    if (turnedLength < place.previewLength)
        memset(preview + turnedLength, 0, place.previewLength - turnedLength);
    WritePreviewNumber(tiff, place, place.length, turnedLength);
    WritePreviewNumber(tiff, place, place.width, width);
    WritePreviewNumber(tiff, place, place.height, height);
    return 0;
}

// The layouts kept inside the EXIF segment.

// The note's IFD `ifdNoteOffset` bytes into it, in `bigEndian` order.
static int ReadIfdInNote(MakerNote* note, uint32_t ifdNoteOffset, bool bigEndian, NoteIfd* ifd)
{
    return ifdNoteOffset < note->noteLength && ReadNoteIfd(note, note->noteTiffOffset + ifdNoteOffset, bigEndian, ifd);
}

// The byte order two bytes of the note give ("MM" or "II"), or `otherwise`.
static bool NoteByteOrder(const MakerNote& note, uint32_t at, bool otherwise)
{
    if (at > note.noteLength - 2)
        return otherwise;
    const unsigned char* order = note.tiff + note.noteTiffOffset + at;
    if (order[0] == 'M' && order[1] == 'M')
        return true;
    if (order[0] == 'I' && order[1] == 'I')
        return false;
    return otherwise;
}

// Nikon type 3: "Nikon\0", a version, two bytes, then a TIFF header of the
// note's own, from which every offset in it counts; the PreviewIFD (0x0011)
// holds the preview's start and length as IFD1 holds a thumbnail's.
int FindNikonPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    if (!NoteStartsWith(*note, "Nikon\0", 6))
        return -1;
    const uint32_t inner = note->noteTiffOffset + 10;
    bool bigEndian;
    uint32_t ifdOffset, previewIfdOffset;
    PreviewNumber ignored;
    NoteIfd ifd, previewIfd;
    // The first Nikon notes ("Nikon\0" 01 00) have no TIFF header and no preview.
    if (note->noteLength < 18 || ReadTiffHeader(note->tiff + inner, note->tiffLength - inner, &bigEndian, &ifdOffset) == 0
        || ifdOffset > note->tiffLength - inner || ReadNoteIfd(note, inner + ifdOffset, bigEndian, &ifd) == 0
        || NoteEntryNumber(*note, FindNoteEntry(*note, ifd, 0x0011), bigEndian, false, &previewIfdOffset, &ignored) == 0
        || previewIfdOffset > note->tiffLength - inner
        || ReadNoteIfd(note, inner + previewIfdOffset, bigEndian, &previewIfd) == 0)
        return 0;
    return AddEntryPreview(*note, previewIfd, 0x0201, 0x0202, 0, inner, false, places, count);
}

// Casio Type2 ("QVC\0\0\0", also Pentax models made by Casio): the IFD
// right after the header, offsets from the EXIF data's TIFF header;
// PreviewImageSize 0x0002, PreviewImageLength 0x0003, PreviewImageStart
// 0x0004, and the preview held inline as PreviewImage 0x2000.
int FindCasioPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    if (!NoteStartsWith(*note, "QVC\0\0\0", 6))
        return -1;
    NoteIfd ifd;
    if (ReadIfdInNote(note, 6, note->bigEndian, &ifd) == 0)
        return 0;
    return AddEntryPreview(*note, ifd, 0x0004, 0x0003, 0x0002, 0, false, places, count)
           + AddInlinePreview(*note, ifd, 0x2000, 0, places, count);
}

// The preview an Olympus IFD names where its validity entry says 1.
static int AddValidPreview(const MakerNote& note, const NoteIfd& ifd, uint16_t validTag, uint32_t base,
                           PreviewPlace* places, int* count)
{
    uint32_t valid;
    PreviewNumber ignored;
    if (NoteEntryNumber(note, FindNoteEntry(note, ifd, validTag), ifd.bigEndian, true, &valid, &ignored) == 0
        || valid != 1)
        return 0;
    return AddEntryPreview(note, ifd, static_cast<uint16_t>(validTag + 1), static_cast<uint16_t>(validTag + 2), 0, base,
                           false, places, count);
}

// Olympus ("OLYMP\0" and Epson's "EPSON\0", offsets from the EXIF data's TIFF
// header; "OLYMPUS\0" with a byte order and "OM SYSTEM\0\0\0" with one,
// offsets from the note's first byte): PreviewImageStart 0x0088 and
// PreviewImageLength 0x0089 of the older models, Epson's inline
// PreviewImage 0x0280, 0x1036 and 0x1037 where PreviewImageValid 0x1035 is
// 1, and in the CameraSettings sub-IFD 0x2020 (a pointer, or an UNDEFINED
// value holding the IFD) 0x0101 and 0x0102 where 0x0100 is 1.
int FindOlympusPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    uint32_t ifdAt, base;
    bool bigEndian = note->bigEndian;
    if (NoteStartsWith(*note, "OLYMP\0", 6) || NoteStartsWith(*note, "EPSON\0", 6)) {
        ifdAt = 8;
        base = 0;
    } else if (NoteStartsWith(*note, "OLYMPUS\0", 8)) {
        ifdAt = 12;
        base = note->noteTiffOffset;
        bigEndian = NoteByteOrder(*note, 8, bigEndian);
    } else if (NoteStartsWith(*note, "OM SYSTEM\0\0\0", 12)) {
        ifdAt = 16;
        base = note->noteTiffOffset;
        bigEndian = NoteByteOrder(*note, 12, bigEndian);
    } else {
        return -1;
    }
    NoteIfd ifd;
    if (ReadIfdInNote(note, ifdAt, bigEndian, &ifd) == 0)
        return 0;
    int added = AddEntryPreview(*note, ifd, 0x0088, 0x0089, 0, base, false, places, count);
    added += AddInlinePreview(*note, ifd, 0x0280, base, places, count);
    added += AddValidPreview(*note, ifd, 0x1035, base, places, count);
    const uint32_t settings = FindNoteEntry(*note, ifd, 0x2020);
    if (settings != 0) {
        const uint32_t type = TiffRead16(note->tiff, settings + 2, bigEndian);
        const uint32_t value = TiffRead32(note->tiff, settings + 8, bigEndian);
        const bool pointer = (type == TYPE_IFD || type == TYPE_LONG) && TiffRead32(note->tiff, settings + 4, bigEndian) == 1;
        const bool held = type == TYPE_UNDEFINED && TiffRead32(note->tiff, settings + 4, bigEndian) > 4;
        NoteIfd sub;
        if ((pointer || held) && value <= note->tiffLength - base
            && ReadNoteIfd(note, base + value, bigEndian, &sub) == 1)
            added += AddValidPreview(*note, sub, 0x0100, base, places, count);
    }
    return added;
}

// Pentax: "AOC\0" and a byte order ("MM", "II", or two spaces for the
// EXIF data's), the IFD after it, offsets from the EXIF data's TIFF header;
// "PENTAX \0" and a byte order, offsets from the note's first byte; or the
// IFD alone, in the EXIF data's order, from Asahi's first models.
// PreviewImageSize 0x0002, PreviewImageLength 0x0003, PreviewImageStart 0x0004.
int FindPentaxPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    uint32_t ifdAt, base;
    bool bigEndian = note->bigEndian;
    if (NoteStartsWith(*note, "AOC\0", 4)) {
        ifdAt = 6;
        base = 0;
        bigEndian = NoteByteOrder(*note, 4, bigEndian);
    } else if (NoteStartsWith(*note, "PENTAX \0", 8)) {
        ifdAt = 10;
        base = note->noteTiffOffset;
        bigEndian = NoteByteOrder(*note, 8, bigEndian);
    } else if (MakeStartsWith(*note, "Asahi") || MakeStartsWith(*note, "PENTAX")) {
        ifdAt = 0;
        base = 0;
    } else {
        return -1;
    }
    NoteIfd ifd;
    if (ReadIfdInNote(note, ifdAt, bigEndian, &ifd) == 0)
        return 0;
    return AddEntryPreview(*note, ifd, 0x0004, 0x0003, 0x0002, base, false, places, count);
}

// Sigma and Foveon ("SIGMA\0\0\0" or "FOVEON\0\0", a version, then the IFD;
// offsets from the EXIF data's TIFF header). Most models keep the preview's
// start and length in 0x001a and 0x001b (its size in 0x001c), later ones in
// 0x001c and 0x001d (0x001e), and some software writes strings there: only
// LONG numbers whose start leads to a JPEG count.
int FindSigmaPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    if (!NoteStartsWith(*note, "SIGMA\0\0\0", 8) && !NoteStartsWith(*note, "FOVEON\0\0", 8))
        return -1;
    NoteIfd ifd;
    if (ReadIfdInNote(note, 10, note->bigEndian, &ifd) == 0)
        return 0;
    static const uint16_t pairs[2][3] = {{0x001a, 0x001b, 0x001c}, {0x001c, 0x001d, 0x001e}};
    for (const uint16_t* pair : pairs) {
        if (AddEntryPreview(*note, ifd, pair[0], pair[1], pair[2], 0, false, places, count) == 0)
            continue;
        if (places[*count - 1].previewTiffOffset < note->tiffLength
            && PreviewLeadsToJpeg(*note, places[*count - 1]) == 1)
            return 1;
        (*count)--;
    }
    return 0;
}

// Sony Ericsson phones ("SEMC MS\0", then the IFD 20 bytes in, offsets from
// 8 bytes before it): PreviewImageStart 0x0201 and PreviewImageLength 0x0202.
int FindSonyEricssonPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    if (!NoteStartsWith(*note, "SEMC MS\0", 8))
        return -1;
    NoteIfd ifd;
    if (ReadIfdInNote(note, 20, note->bigEndian, &ifd) == 0)
        return 0;
    return AddEntryPreview(*note, ifd, 0x0201, 0x0202, 0, note->noteTiffOffset + 12, false, places, count);
}

// Sony ("SONY DSC \0\0\0" or "SONY CAM \0\0\0", then the IFD; or the IFD
// alone where the Make is SONY), offsets from the EXIF data's TIFF header:
// PreviewImage 0x2001, which the cameras keep after the picture (its value
// offset points past the segment's end). Readers take a 0x2001 value inside
// the segment for no preview: such a one is not handed on.
int FindSonyPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    uint32_t ifdAt;
    if (NoteStartsWith(*note, "SONY DSC \0\0\0", 12) || NoteStartsWith(*note, "SONY CAM \0\0\0", 12))
        ifdAt = 12;
    else if (note->makeLength == 4 && MakeStartsWith(*note, "SONY"))
        ifdAt = 0;
    else
        return -1;
    NoteIfd ifd;
    if (ReadIfdInNote(note, ifdAt, note->bigEndian, &ifd) == 0)
        return 0;
    if (AddInlinePreview(*note, ifd, 0x2001, 0, places, count) == 0)
        return 0;
    if (places[*count - 1].previewTiffOffset < note->tiffLength) {
        (*count)--;
        return 0;
    }
    return 1;
}
