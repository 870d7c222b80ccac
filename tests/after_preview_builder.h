// Byte-built files whose maker note points at a preview after the picture,
// as Samsung's and Minolta's cameras write them: SOI, an EXIF APP1 (IFD0
// with Make, Orientation and the Exif IFD; the Exif IFD with the MakerNote),
// the rest of a real picture, then the preview and what follows it.
#pragma once

#include <cstddef>

#include "jpeg_builder.h"

enum class AfterLayout {
    SAMSUNG_STMN,   // "STMN100\0", the start (from the TIFF header) at byte 8, the length at byte 12
    SAMSUNG_TYPE2,  // Make SAMSUNG, an IFD at the note's start, PreviewIFD 0x0035 with 0x0201 and 0x0202
    MINOLTA,        // Make "Minolta Co., Ltd.", an IFD at the note's start, 0x0088 start, 0x0089 length
    OLYMPUS_ALIASED // "OLYMP\0", 0x0088/0x0089 and 0x1036/0x1037 (0x1035 valid) leading to the same preview
};

const char* AfterLayoutName(AfterLayout layout);

// What BuildAfterPreviewFile made: file offsets.
struct AfterPreviewFile {
    Bytes bytes;
    size_t orientationOffset;  // IFD0's Orientation value byte
    size_t tiffLength;         // the TIFF data's bytes (they begin at 12)
    size_t pictureLength;      // SOI through the picture's EOI
    size_t previewOffset;      // the preview's first byte
    size_t previewLength;      // its stored length
    size_t startField;         // its stored start (4 bytes, in the data's order)
    size_t lengthField;        // its stored length
    size_t aliasStartField;    // the second pointer's start and length, where the layout has one (else 0)
    size_t aliasLengthField;
};

// `picture` (a whole JPEG; a JFIF APP0 after its SOI is left out) with the
// EXIF APP1 of `layout` in `bigEndian` order, IFD0's Orientation
// `orientation`, then `preview` with its first byte 00 when `zeroFirst`,
// then `after`. The stored start counts from the TIFF header, plus `miss`.
AfterPreviewFile BuildAfterPreviewFile(AfterLayout layout, bool bigEndian, int orientation, const Bytes& picture,
                                       const Bytes& preview, const Bytes& after = {}, bool zeroFirst = false,
                                       int miss = 0);

