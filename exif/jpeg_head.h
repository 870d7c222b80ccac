// The head of a JPEG stream as jpegtran writes it: the segments between SOI
// and the first frame, and what the tool puts there of its own accord.
#pragma once

#include <cstddef>

// The length of the JFIF APP0 segment that jpegtran puts right after the SOI
// of its output `turned` (FF D8, FF E0, a length of at least 7, "JFIF\0"),
// counted from its marker to its end, when `original`, the stream it turned,
// does not begin with an APP0 of its own (FF D8 FF E0): taking those bytes
// out after the SOI gives the stream the head it came with. Returns 0 when
// there is nothing to take out, or `turned` does not hold the whole segment.
size_t AddedJfifLength(const unsigned char* original, size_t originalLength, const unsigned char* turned,
                       size_t turnedLength);
