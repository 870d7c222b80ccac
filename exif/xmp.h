// The XMP packet of a JPEG file (an APP1 segment whose data begins with
// "http://ns.adobe.com/xap/1.0/" and a NUL): where it gives the picture's
// orientation as tiff:Orientation, so that a turned copy can say 1 there
// too, in one character written in place.
#pragma once

#include <cstddef>

// The namespace and its NUL that begin an XMP segment's data.
const size_t XMP_SIGNATURE_LENGTH = 29;

// A value FindXmpOrientation gives instead of a digit.
enum { XMP_NO_ORIENTATION = -1 };

// Whether the `length` bytes at `data` (at least the first
// XMP_SIGNATURE_LENGTH of an APP1 segment's data) begin as an XMP segment's
// do. An extended XMP segment ("http://ns.adobe.com/xmp/extension/") does
// not. 1 or 0.
int IsXmpSegment(const unsigned char* data, size_t length);

// Finds the first tiff:Orientation property in `data`, the `length` bytes of
// an APP1 segment's data (after its length field), in either form writers
// use: the attribute (white space before the name, optional white space
// around '=', the value in double or single quotes) or the element
// (<tiff:Orientation>6</tiff:Orientation>, with white space around the value
// and before either tag's '>' alike, and the start tag holding nothing or
// rdf:parseType="Literal", in either quotes). Only the prefix "tiff:" is
// looked for, and nothing of the XML is read beyond the property. Returns
// the value 0 to 9 when it is one decimal digit, with *valueOffset set to
// that digit's offset in `data`; XMP_NO_ORIENTATION when `data` is no XMP
// segment, holds no such property, or the first one's value is anything
// else (then *valueOffset is left as it was).
int FindXmpOrientation(const unsigned char* data, size_t length, size_t* valueOffset);
