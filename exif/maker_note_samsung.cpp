// Samsung's maker notes: the binary "STMN" note of the older compacts (the
// S730 among them), which keeps a preview after the picture, and the
// EXIF-format note of the newer models with its PreviewIFD.
#include "maker_note_layouts.h"

static const uint16_t TAG_PREVIEW_IFD = 0x0035;
static const uint16_t TAG_PREVIEW_START = 0x0201;
static const uint16_t TAG_PREVIEW_LENGTH = 0x0202;

// "STMN" and a three-digit version, then int32u fields in the EXIF data's
// order: the preview's start (from the TIFF header) at byte 8, its length at
// byte 12.
static const uint32_t STMN_START = 8;
static const uint32_t STMN_LENGTH = 12;

static bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The binary note: its two fields are the whole of what is read.
static int AddStmnPreview(const MakerNote& note, PreviewPlace* places, int* count)
{
    if (*count >= MAX_PREVIEWS || note.noteLength < STMN_LENGTH + 4)
        return 0;
    PreviewPlace place;
    place.bigEndian = note.bigEndian;
    place.start = {note.noteTiffOffset + STMN_START, 4};
    place.length = {note.noteTiffOffset + STMN_LENGTH, 4};
    place.baseTiffOffset = 0;
    place.previewTiffOffset = ReadPreviewNumber(note.tiff, place, place.start);
    place.previewLength = ReadPreviewNumber(note.tiff, place, place.length);
    place.width = {0, 0};
    place.height = {0, 0};
    place.firstByteZero = false;
    places[(*count)++] = place;
    return 1;
}

// Samsung: "STMN" and three digits, whatever the Make; otherwise, where the
// Make is SAMSUNG, an IFD at the note's first byte in the EXIF data's order
// whose PreviewIFD (0x0035, a LONG or IFD pointer) holds the preview's
// start and length as 0x0201 and 0x0202, as Nikon's PreviewIFD does. The
// pointer and the start count from the TIFF header (exiftool reads a
// Samsung raw file's so).
int FindSamsungPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    const unsigned char* bytes = note->tiff + note->noteTiffOffset;
    if (NoteStartsWith(*note, "STMN", 4) && note->noteLength >= 7 && IsDigit(bytes[4]) && IsDigit(bytes[5])
        && IsDigit(bytes[6]))
        return AddStmnPreview(*note, places, count);
    if (!MakeStartsWith(*note, "SAMSUNG"))
        return -1;
    NoteIfd ifd, previewIfd;
    uint32_t previewIfdOffset;
    PreviewNumber ignored;
    if (ReadNoteIfd(note, note->noteTiffOffset, note->bigEndian, &ifd) == 0
        || NoteEntryNumber(*note, FindNoteEntry(*note, ifd, TAG_PREVIEW_IFD), ifd.bigEndian, false, &previewIfdOffset,
                           &ignored)
               == 0
        || ReadNoteIfd(note, previewIfdOffset, ifd.bigEndian, &previewIfd) == 0)
        return 0;
    return AddEntryPreview(*note, previewIfd, TAG_PREVIEW_START, TAG_PREVIEW_LENGTH, 0, 0, false, places, count);
}
