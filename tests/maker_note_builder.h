// Byte-built EXIF data with a camera's maker note holding a preview, one
// layout each as the cameras (and exiftool's tag tables) lay them out: IFD0
// with Make, Orientation and the Exif IFD; the Exif IFD with the MakerNote;
// the note's header, its IFDs and the preview's bytes at its end.
#pragma once

#include <cstddef>
#include <string>

#include "jpeg_builder.h"

enum class NoteLayout {
    NIKON,             // "Nikon\0" 02 10, its own TIFF header, PreviewIFD 0x0011 with 0x0201/0x0202
    CASIO,             // "QVC\0\0\0", 0x0002 size, 0x0003 length, 0x0004 start
    CASIO_INLINE,      // "QVC\0\0\0", the preview as PreviewImage 0x2000
    OLYMPUS_OLD,       // "OLYMP\0", 0x0088 start, 0x0089 length
    OLYMPUS,           // "OLYMPUS\0" and a byte order, 0x1035 valid, 0x1036 start, 0x1037 length
    OLYMPUS_SETTINGS,  // "OLYMPUS\0", the CameraSettings IFD 0x2020 with 0x0100-0x0102
    EPSON,             // "EPSON\0", the preview as PreviewImage 0x0280
    PENTAX,            // "AOC\0" and a byte order, 0x0002 size, 0x0003 length, 0x0004 start
    PENTAX_NEW,        // "PENTAX \0" and a byte order, offsets from the note
    SIGMA,             // "SIGMA\0\0\0", 0x001a start, 0x001b length, 0x001c size
    SIGMA_LATER,       // the same, 0x001c start, 0x001d length, 0x001e size
    SONY_ERICSSON,     // "SEMC MS\0", 0x0201 start, 0x0202 length
    SONY,              // "SONY DSC \0\0\0", the preview as PreviewImage 0x2001
    UNKNOWN,           // a note of a make the program does not know, laid out as Nikon's
    CASIO_ALIASED,     // "QVC\0\0\0", 0x0003/0x0004 and the inline 0x2000 leading to the same bytes
    OLYMPUS_ALIASED    // "OLYMP\0", 0x0088/0x0089 and 0x1036/0x1037 (0x1035 valid) leading to the same bytes
};

const char* NoteLayoutName(NoteLayout layout);

// What BuildMakerNoteTiff made and where it put the preview: TIFF offsets.
struct MakerNoteTiff {
    Bytes tiff;
    size_t orientationValueOffset;
    size_t noteOffset;        // the note's first byte
    size_t noteLength;
    size_t previewOffset;     // the preview's first byte
    size_t previewLength;     // its stored length: the preview and the room after it
    size_t startField;        // the first stored start's value field
    size_t lengthField;       // the first stored length's
};

// The TIFF data of a file whose maker note of `layout` holds `preview`,
// followed by `room` zero bytes counted in its stored length (not for the
// inline layouts, whose length is the entry's own), in `bigEndian` order
// (the note's too), with IFD0's Orientation `orientation`. With
// `pointerMiss`, the stored start is 16 bytes short of the preview.
MakerNoteTiff BuildMakerNoteTiff(NoteLayout layout, bool bigEndian, int orientation, const Bytes& preview,
                                 size_t room = 0, bool pointerMiss = false);

// The whole APP1 segment of that data (FF E1, the length, "Exif\0\0", the data).
Bytes ExifSegmentOf(const MakerNoteTiff& built);
