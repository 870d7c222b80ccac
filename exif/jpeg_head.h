// The head of a JPEG stream as jpegtran writes it: the segments between SOI
// and the first frame, and what the tool puts there of its own accord.
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the JFIF APP0 segment that jpegtran puts right after the SOI
// of its output `turned` (FF D8, FF E0, a length of at least 7, "JFIF\0"),
// counted from its marker to its end, when `original`, the stream it turned,
// does not begin with an APP0 of its own (FF D8 FF E0): taking those bytes
// out after the SOI gives the stream the head it came with. Returns 0 when
// there is nothing to take out, or `turned` does not hold the whole segment.
size_t AddedJfifLength(const unsigned char* original, size_t originalLength, const unsigned char* turned,
                       size_t turnedLength);

// Gives a copy jpegtran wrote the head its input had: an input whose EXIF
// APP1 follows its SOI comes back with the tool's own APPn segments (the
// Adobe APP14 of a CMYK, YCCK or RGB-coded picture) between the SOI and the
// copied APP1. Finds that APP1 in the `headLength` bytes at `head` as
// FindExifInHead does and, when it does not follow the SOI but its length
// field says `inputExifLength` (the input's own), moves the segments ahead
// of it to right after it, in their order: the copy then begins SOI, APP1
// as the input did, and each byte of the EXIF data lies at the input's
// offset. The bytes rewritten are [2, end); the head keeps its length.
// Returns that end (the first byte after the last segment moved, where the
// copied APP1 ended), or 0 when nothing moved: the APP1 follows the SOI
// already, none lies whole in the head, or its length is not the input's.
size_t PutExifFirst(unsigned char* head, size_t headLength, uint32_t inputExifLength);
