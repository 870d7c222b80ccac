// Internal to exif/: the maker note as FindMakerNotePreviews hands it to the
// finder of each layout, the IFD reading they share, and the finders
// themselves. One function per layout, one signature; the dispatcher in
// maker_note.cpp tries them in the order of MakerNoteLayouts[] below: a new
// layout is its declaration and its line there, and a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maker_note.h"

// The most IFDs (and headers) one walk keeps clear of previews: IFD0, IFD1,
// the Exif, GPS and Interop IFDs, the note's header, its IFD and the few
// sub-IFDs a layout follows.
const int MAX_WALKED_IFDS = 10;

// A maker note in the TIFF data, and what the walk has met so far.
struct MakerNote {
    const unsigned char* tiff;       // the whole TIFF data of the EXIF segment
    uint32_t tiffLength;
    bool bigEndian;                  // the EXIF data's byte order
    uint32_t noteTiffOffset;         // the MakerNote entry's value: the note's first byte
    uint32_t noteLength;             // its count; the note lies whole inside the data
    const char* make;                // IFD0's Make, inside the data; empty when none
    uint32_t makeLength;             // its bytes up to the first NUL
    uint32_t walkedStart[MAX_WALKED_IFDS];  // each IFD met: its first byte (the count) and its length
    uint32_t walkedLength[MAX_WALKED_IFDS]; // (count, entries and the 4-byte link where it fits)
    bool walkedBigEndian[MAX_WALKED_IFDS];  // and the order its numbers are stored in
    int walkedCount;
};

// An IFD of a maker note: where its entries start and how many there are.
struct NoteIfd {
    uint32_t entriesTiffOffset;
    uint32_t entryCount;
    bool bigEndian;
};

// Reads the IFD at `ifdTiffOffset`: its 2-byte count and that many 12-byte
// entries whole inside the data, and records it among the walked IFDs.
// Returns 1 and fills *ifd, or 0 when it does not fit (or too many IFDs
// were walked).
int ReadNoteIfd(MakerNote* note, uint32_t ifdTiffOffset, bool bigEndian, NoteIfd* ifd);

// The TIFF offset of the first entry of `tag` in `ifd`, or 0 when it has none.
uint32_t FindNoteEntry(const MakerNote& note, const NoteIfd& ifd, uint16_t tag);

// The entry at `entryTiffOffset` as one 32-bit number: a LONG (4) or an
// IFD pointer (13) of count 1, or a SHORT of count 1 when `shortToo`.
// Returns 1 and sets *value and *number (its value field), 0 otherwise (no
// entry, another type or count).
int NoteEntryNumber(const MakerNote& note, uint32_t entryTiffOffset, bool bigEndian, bool shortToo, uint32_t* value,
                    PreviewNumber* number);

// Whether the note begins with the `length` bytes of `header`.
bool NoteStartsWith(const MakerNote& note, const char* header, uint32_t length);

// Whether IFD0's Make begins with `prefix`, in any case.
bool MakeStartsWith(const MakerNote& note, const char* prefix);

// Adds the preview that a start and a length entry of `ifd` point at,
// `base` + start, with the size entry `sizeTag` (int16u[2]: width, height;
// 0 for none): both entries LONG (or SHORT where `shortToo`) of count 1.
// Returns 1 when a place was added to places[*count], 0 otherwise.
int AddEntryPreview(const MakerNote& note, const NoteIfd& ifd, uint16_t startTag, uint16_t lengthTag,
                    uint16_t sizeTag, uint32_t base, bool shortToo, PreviewPlace* places, int* count);

// Adds the preview held inline as the value of the entry `tag` of `ifd` (an
// UNDEFINED or BYTE entry of more than 4 bytes), its value offset counting
// from `base`. Returns 1 when a place was added, 0 otherwise.
int AddInlinePreview(const MakerNote& note, const NoteIfd& ifd, uint16_t tag, uint32_t base, PreviewPlace* places,
                     int* count);

// Whether the place's preview lies whole inside the data, past the TIFF
// header, and is a JPEG: SOI, then the picture-end walk's EOI within its
// stored length. Returns 1 or 0.
int PreviewLeadsToJpeg(const MakerNote& note, const PreviewPlace& place);

// A finder of one layout: returns -1 when the note is not of its layout (the
// dispatcher goes on to the next), otherwise the number of places it added
// at places[*count] on (*count grows by as many; never past MAX_PREVIEWS).
// A finder that knows the note but finds no preview returns 0. The
// dispatcher checks every place it adds (inside the data, apart from the
// walked IFDs, a JPEG) and keeps only those that hold.
typedef int (*MakerNoteFinder)(MakerNote* note, PreviewPlace* places, int* count);

// Sets the roomLength of each of the `count` places the dispatcher kept
// (maker_note_room.cpp): see FindMakerNotePreviews.
void MeasurePreviewRooms(const MakerNote& note, PreviewPlace* places, int count);

// The layouts, each in the file that names it.
int FindNikonPreviews(MakerNote* note, PreviewPlace* places, int* count);          // maker_note.cpp
int FindCasioPreviews(MakerNote* note, PreviewPlace* places, int* count);          // maker_note.cpp
int FindOlympusPreviews(MakerNote* note, PreviewPlace* places, int* count);        // maker_note.cpp
int FindPentaxPreviews(MakerNote* note, PreviewPlace* places, int* count);         // maker_note.cpp
int FindSigmaPreviews(MakerNote* note, PreviewPlace* places, int* count);          // maker_note.cpp
int FindSonyEricssonPreviews(MakerNote* note, PreviewPlace* places, int* count);   // maker_note.cpp
int FindSonyPreviews(MakerNote* note, PreviewPlace* places, int* count);           // maker_note.cpp
int FindSamsungPreviews(MakerNote* note, PreviewPlace* places, int* count);        // maker_note_samsung.cpp
int FindMinoltaPreviews(MakerNote* note, PreviewPlace* places, int* count);        // maker_note_minolta.cpp

// The order they are tried in: each knows its note by a header of its own or
// by the Make, and the first that knows the note decides.
inline constexpr MakerNoteFinder MakerNoteLayouts[] = {
    FindNikonPreviews, FindCasioPreviews, FindOlympusPreviews, FindPentaxPreviews,
    FindSigmaPreviews, FindSonyEricssonPreviews, FindSonyPreviews, FindSamsungPreviews, FindMinoltaPreviews,
};
