// Minolta's maker note (the DiMAGE 7Hi and A1 among its cameras): an IFD at
// the note's first byte, in the EXIF data's order, whose PreviewImageStart
// 0x0088 (from the TIFF header) and PreviewImageLength 0x0089 lead to a
// preview after the picture.
#include "maker_note_layouts.h"

static const uint16_t TAG_PREVIEW_START = 0x0088;
static const uint16_t TAG_PREVIEW_LENGTH = 0x0089;

// Known by the Make ("Minolta Co., Ltd.", "KONICA MINOLTA"); the notes that
// begin with a header of their own ("OLYMP", Olympus's layout) are met by
// their own finders first, and the unreadable ones ("MLY0", "+M+M") read as
// no IFD.
int FindMinoltaPreviews(MakerNote* note, PreviewPlace* places, int* count)
{
    if (!MakeStartsWith(*note, "Minolta") && !MakeStartsWith(*note, "KONICA MINOLTA"))
        return -1;
    NoteIfd ifd;
    if (ReadNoteIfd(note, note->noteTiffOffset, note->bigEndian, &ifd) == 0)
        return 0;
    const int added = AddEntryPreview(*note, ifd, TAG_PREVIEW_START, TAG_PREVIEW_LENGTH, 0, 0, false, places, count);
    // These cameras write their preview with 00 in place of its first FF.
    if (added == 1)
        places[*count - 1].firstByteZero = true;
    return added;
}
