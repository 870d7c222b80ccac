// A corpus of mutated EXIF headers and an independent reading of the one
// layout the reader accepts, shared by the reader's unit test and the
// end-to-end run of the whole program over the same files.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg_builder.h"

// What the accepted layout gives for one file: the stored value 0 to 8 or
// one of the reader's codes (ORIENTATION_NOT_FOUND, ORIENTATION_OUT_OF_RANGE,
// ORIENTATION_TRUNCATED), and the file offset of the value's byte, which is
// meaningful when the result is 0 to 8.
struct OracleAnswer {
    int result;
    int32_t valueOffset;
};

// The accepted layout read off the whole file in memory, not as the reader
// walks its stream: SOI, APP1 first, "Exif\0\0", a TIFF header, IFD0 inside
// the TIFF data; a file shorter than the segment its own length field
// announces is truncated.
OracleAnswer OracleOrientation(const Bytes& file);

// For each of four well-formed base files (both byte orders, the entry first
// or among others with an IFD1 after): a cut at every offset of its APP1
// segment, each length and offset field (the segment length, both halves of
// the IFD0 offset, the entry count) set to 0, 1, its value -1, +0 and +1, the
// TIFF length -1, +0 and +1, and 0xFFFF, and 400 files of one to three byte
// changes inside the segment from a fixed seed. When `picture` is not empty
// it follows every base file's segment in place of what the base has there,
// so that jpegtran can turn the files whose headers still read.
std::vector<Bytes> MutatedHeaderCorpus(const Bytes& picture = Bytes());

// Each base file (with `picture` as above) with its Orientation value set to
// 0 to 9 and 255, and once with the value's high-order byte set: every answer
// a value can give, for every layout.
std::vector<Bytes> EveryOrientationValue(const Bytes& picture = Bytes());
