// The room of a preview inside the EXIF segment: its stored length and the
// zero bytes after it that nothing else claims. A turn that comes out
// shorter zeroes the rest of the old space and stores the shorter length;
// without these zeros the next turn (the photo set sideways again, or turned
// back) would find less space each time and leave the preview sideways.
// A zero byte that might be anything's (a value an entry names, an IFD an
// offset leads to, the first bytes of something no entry names) is not
// room: writing over it would change that thing.
#include <initializer_list>

#include "maker_note_layouts.h"
#include "thumbnail.h"
#include "tiff_bytes.h"

static const uint32_t ENTRY_LENGTH = 12;

// The bytes of one value of a TIFF type; 0 for a type TIFF does not define.
static uint32_t TypeBytes(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

// The room being measured: [end, limit) is what may still be counted.
struct Room {
    uint64_t end;
    uint64_t limit;
};

// Keeps the room clear of [start, start + length).
static void Claim(Room* room, uint64_t start, uint64_t length)
{
    if (length == 0 || start + length <= room->end || start >= room->limit)
        return;
    room->limit = start > room->end ? start : room->end;
}

static void ClaimNumber(Room* room, const PreviewNumber& number)
{
    if (number.tiffOffset != 0)
        Claim(room, number.tiffOffset, number.size);
}

// Whether the entry's value field is one of the previews' own numbers:
// those are lengths and offsets of previews, claimed as previews already.
static bool IsPreviewNumber(const PreviewPlace* places, int count, uint32_t valueTiffOffset)
{
    for (int i = 0; i < count; i++) {
        if (PreviewNumbersIn(places[i], valueTiffOffset, 1))
            return true;
    }
    return false;
}

// Keeps the room clear of what the entries of one walked IFD name: a value
// longer than its 4-byte field lies at an offset, and a single LONG may be
// an offset to an IFD the walk did not follow. The IFDs of the EXIF data
// count from its header; which base a note's own offsets count from is the
// layout's, and every base its previews count from is taken.
static void ClaimEntries(const MakerNote& note, int walked, const PreviewPlace* places, int count, Room* room)
{
    const uint32_t start = note.walkedStart[walked];
    const bool inNote = start >= note.noteTiffOffset && start - note.noteTiffOffset < note.noteLength;
    const uint32_t length = note.walkedLength[walked];
    const bool bigEndian = note.walkedBigEndian[walked];
    // The note's header, recorded beside the IFDs, holds no entries.
    if (length < 2)
        return;
    const uint32_t entryCount = TiffRead16(note.tiff, start, bigEndian);
    if (entryCount > (length - 2) / ENTRY_LENGTH)
        return;
    for (uint32_t i = 0; i < entryCount; i++) {
        const uint32_t entry = start + 2 + i * ENTRY_LENGTH;
        const uint32_t type = TiffRead16(note.tiff, entry + 2, bigEndian);
        const uint64_t valueCount = TiffRead32(note.tiff, entry + 4, bigEndian);
        const uint32_t value = TiffRead32(note.tiff, entry + 8, bigEndian);
        const uint32_t typeBytes = TypeBytes(type);
        // A type of no known size may hold anything anywhere: no room.
        if (typeBytes == 0) {
            room->limit = room->end;
            return;
        }
        const uint64_t bytes = valueCount * typeBytes;
        const bool pointer = bytes <= 4 && (type == 4 || type == 13) && valueCount == 1
                             && !IsPreviewNumber(places, count, entry + 8);
        if (bytes <= 4 && !pointer)
            continue;
        for (int b = inNote ? 0 : -1; b < (inNote ? count : 0); b++) {
            const uint64_t at = static_cast<uint64_t>(b < 0 ? 0 : places[b].baseTiffOffset) + value;
            // The maker note itself is the room's bound, not a claim on it.
            if (at == note.noteTiffOffset && bytes == note.noteLength)
                continue;
            Claim(room, at, pointer ? 1 : bytes);
        }
    }
}

void MeasurePreviewRooms(const MakerNote& note, PreviewPlace* places, int count)
{
    if (count == 0)
        return;
    // The thumbnail with the padding it may grow into, or one that viewers
    // find through a damaged IFD1.
    uint64_t thumbnailStart = 0, thumbnailLength = 0;
    const bool hasThumbnail = ThumbnailSpan(note.tiff, note.tiffLength, &thumbnailStart, &thumbnailLength) == 1;
    const uint64_t noteEnd = static_cast<uint64_t>(note.noteTiffOffset) + note.noteLength;
    for (int i = 0; i < count; i++) {
        PreviewPlace& place = places[i];
        place.roomLength = place.previewLength;
        Room room;
        room.end = place.previewTiffOffset + place.previewLength;
        room.limit = noteEnd;
        // Outside the note (or past the data) only its own bytes are its.
        if (place.previewTiffOffset < note.noteTiffOffset || room.end >= room.limit)
            continue;
        for (int w = 0; w < note.walkedCount; w++) {
            Claim(&room, note.walkedStart[w], note.walkedLength[w]);
            ClaimEntries(note, w, places, count, &room);
        }
        for (int j = 0; j < count; j++) {
            for (const PreviewNumber* number : {&places[j].start, &places[j].length, &places[j].width, &places[j].height})
                ClaimNumber(&room, *number);
            if (j != i)
                Claim(&room, places[j].previewTiffOffset, places[j].previewLength);
        }
        if (hasThumbnail)
            Claim(&room, thumbnailStart, thumbnailLength);
        // Zeros that stop at a byte nothing claims may begin that thing's
        // own bytes (a big-endian count starts 00): there the last of them
        // stay its.
        uint64_t at = room.end;
        while (at < room.limit && note.tiff[at] == 0)
            at++;
        if (at < room.limit)
            at = at - room.end > UNCLAIMED_ZEROS_KEPT ? at - UNCLAIMED_ZEROS_KEPT : room.end;
        place.roomLength = static_cast<uint32_t>(at - place.previewTiffOffset);
    }
}
