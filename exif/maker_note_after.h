// A maker note's preview that lies in the file after the picture (Samsung's,
// Minolta's): its bytes known for a JPEG as read from the file, and its
// numbers set to where it lies once the turn has moved it. Byte layout only:
// the caller reads and writes the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "maker_note.h"

// Whether the `length` bytes at `bytes`, read from where `place` leads, are
// a JPEG: SOI, then segments and entropy-coded data to an EOI, as the
// picture-end walk finds them (picture_end.h, whose buffer it uses). Where
// the layout stores 00 in place of the first FF (place.firstByteZero) and
// the bytes begin 00 D8, the FF is put back in `bytes` and *zeroFirst set,
// so that the bytes are the JPEG they stand for; *zeroFirst is false
// otherwise. Returns the stream's length, SOI through EOI (at most
// `length`), or 0 when it is no JPEG.
uint64_t AfterPicturePreviewLength(unsigned char* bytes, size_t length, const PreviewPlace& place, bool* zeroFirst);

// Sets the numbers of `place`, found in this very `tiff` data, to a preview
// that begins at `previewTiffOffset` (counted, as the place's own offsets
// are, from the TIFF data's first byte) and is `length` bytes long: the
// stored start becomes previewTiffOffset less the place's base, the stored
// length `length`, and its stored width and height (where the layout keeps
// them) `width` and `height` when both are not 0. Returns 0 when written;
// -1, touching nothing, when a number does not lie inside `tiffLength`
// bytes, the offset lies before the base, or a value is more than its
// number holds.
int SetPreviewPlace(unsigned char* tiff, uint32_t tiffLength, const PreviewPlace& place, uint64_t previewTiffOffset,
                    uint32_t length, uint32_t width, uint32_t height);
